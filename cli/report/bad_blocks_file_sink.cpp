// The bad-block lists of the disks, one file per disk in the format of a
// surface scan's output, so that a file system's checker or maker takes it
// as its list of blocks not to use. Each file is replaced whole (a new file
// beside it, then a rename), so a reader never sees half a list.
#include <cstdio>
#include <map>

#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "platform/files.h"

namespace cli {
namespace {

class BadBlocksFileSink : public ReportSink {
 public:
  BadBlocksFileSink(const std::vector<std::string>& paths, std::int64_t blockBytes,
                    std::FILE* problems)
      : m_blockBytes(blockBytes), m_problems(problems) {
    for (std::size_t slot = 0; slot < paths.size(); ++slot)
      m_lists[static_cast<int>(slot)].path = paths[slot];
  }

  // Whether each file may be replaced (nothing there, or a regular file)
  // and a file can be made beside it.
  bool Probe(std::string* error) {
    for (const auto& [slot, list] : m_lists) {
      if (!platform::CheckReplaceable(list.path, error)) return false;
      platform::ReplacementFile probe;
      if (!probe.Create(list.path, error)) return false;
    }
    return true;
  }

  // Every list is there from the start, empty, so a run cut short leaves one.
  void OnStart(const RunStart& start) override {
    for (const DiskFigures& disk : start.disks) Learn(disk);
    for (auto& [slot, list] : m_lists) Rewrite(list);
  }

  void OnUpdate(const LoadUpdate& update) override {
    if (update.kind == LoadKind::kDisk) Learn(update.disk);
  }

  void OnError(const ErrorEvent& error) override {
    if (error.kind != LoadKind::kDisk || error.badRanges.empty()) return;
    const auto it = m_lists.find(error.index);
    if (it == m_lists.end()) return;
    it->second.ranges.Add(error.badRanges);
    // Only when blocks were added: a range inside a block already listed
    // changes nothing.
    if (Text(it->second) != it->second.written) Rewrite(it->second);
  }

  // A rewrite that failed is tried again.
  void OnTick(const Timestamp&) override {
    for (auto& [slot, list] : m_lists)
      if (list.failing) Rewrite(list);
  }

  void OnSummary(const RunSummary& summary) override {
    for (const DiskFigures& disk : summary.disks) {
      Learn(disk);
      const auto it = m_lists.find(disk.slot);
      if (it != m_lists.end()) it->second.ranges.Add(disk.badRanges);
    }
    for (auto& [slot, list] : m_lists) list.kept = Rewrite(list);
  }

  void NoteLoss(std::vector<OutputLoss>* losses) const override {
    for (const auto& [slot, list] : m_lists) {
      if (list.kept) continue;
      OutputLoss loss;
      loss.output = "bad-blocks";
      loss.path = list.path;
      loss.neverWritten = !list.everWritten;
      loss.reason = list.lastFailure;
      losses->push_back(loss);
    }
  }

 private:
  struct List {
    std::string path;
    ByteRangeSet ranges;
    std::int64_t volumeBytes = 0;  // 0 until the disk has started
    std::string written;           // the text last renamed over the file
    bool everWritten = false;
    bool failing = false;
    bool kept = true;
    std::string lastFailure;
  };

  void Learn(const DiskFigures& disk) {
    const auto it = m_lists.find(disk.slot);
    if (it != m_lists.end() && disk.deviceBytes > 0) it->second.volumeBytes = disk.deviceBytes;
  }

  std::string Text(const List& list) const {
    return BadBlockListText(list.ranges.Ranges(), m_blockBytes, list.volumeBytes);
  }

  bool Rewrite(List& list) {
    const std::string text = Text(list);
    std::string error;
    platform::ReplacementFile file;
    if (!file.Create(list.path, &error) || !file.WriteSynced(text, &error) ||
        !file.RenameOverTarget(&error))
      return Fail(list, error);
    list.written = text;
    list.everWritten = true;
    list.failing = false;
    return true;
  }

  // One line on the problems stream for each spell of failures.
  bool Fail(List& list, const std::string& error) {
    list.lastFailure = error;
    if (!list.failing && m_problems) {
      std::fprintf(m_problems, "quorlin-cli: bad-blocks: %s (tried again each second)\n",
                   error.c_str());
      std::fflush(m_problems);
    }
    list.failing = true;
    return false;
  }

  const std::int64_t m_blockBytes;
  std::FILE* const m_problems;
  std::map<int, List> m_lists;  // by disk slot
};

}  // namespace

std::unique_ptr<ReportSink> NewBadBlocksFileSink(const std::vector<std::string>& paths,
                                                 std::int64_t blockBytes, std::string* error,
                                                 std::FILE* problems) {
  auto sink = std::make_unique<BadBlocksFileSink>(paths, blockBytes, problems);
  if (!sink->Probe(error)) return nullptr;
  return sink;
}

}  // namespace cli
