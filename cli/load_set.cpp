#include "cli/load_set.h"

#include <new>

#include "engines/memory_placement.h"
#include "platform/memory_info.h"
#include "platform/virtual_memory.h"
#include "ui/memory_auto_size.h"

namespace cli {

std::size_t LoadSet::DiskBufferBytes(std::int32_t depth) {
  const std::size_t chunk = CDiskTester::kChunkBytes;
  // Every slot narrows its failed reads into a buffer of its own.
  const std::size_t narrow = CDiskTester::kNarrowPieceBytes;
  return (depth > 1 ? chunk + static_cast<std::size_t>(depth) * chunk : chunk) + narrow;
}

bool LoadSet::Start(const RunOptions& options, std::wstring* error, LockWatch* watch) {
  // The disks start after the memory is locked: what they will hold must be
  // left free by the lock, or in a memory cgroup the kernel ends the process
  // when they take it.
  m_pWatch = watch;
  m_nDiskReserve = 0;
  for (std::size_t slot = 0; slot < options.disks.size() && slot < m_disks.size(); ++slot)
    m_nDiskReserve += DiskBufferBytes(options.diskDepth);
  if (options.memory.enabled && !StartMemory(options.memory, error)) {
    StopAll();
    return false;
  }
  if (options.cpu.enabled) {
    const CpuOptions& c = options.cpu;
    m_cpu.reset(new (std::nothrow) CCPUTester());
    if (m_cpu) m_cpu->SetChecked(c.method);
    if (!m_cpu || !m_cpu->Start(c.threads, SecondsToMilliseconds(c.busySeconds),
                                SecondsToMilliseconds(c.idleSeconds), c.priority, m_pNotify)) {
      m_cpu.reset();
      *error = L"Insufficient system resources.";
      StopAll();
      return false;
    }
  }
  for (std::size_t slot = 0; slot < options.disks.size() && slot < m_disks.size(); ++slot) {
    m_diskNames[slot] = options.disks[slot];
    m_disks[slot].reset(new (std::nothrow) CDiskTester());
    CString text;
    if (!m_disks[slot]) {
      text = L"Insufficient memory.";
    } else if (m_disks[slot]->SetReadDepth(options.diskDepth) &&
               m_disks[slot]->SetReaderPriority(options.diskPriority) &&
               m_disks[slot]->SetSlowReadMs(options.slowReadMs) && m_disks[slot]->SetNarrowing(true) &&
               m_disks[slot]->Start(CString::FromUtf8(options.disks[slot]), m_pNotify,
                                    static_cast<std::int32_t>(slot), text)) {
      continue;
    }
    // The panel's words, and the system's where it gave them.
    if (m_disks[slot] && !m_disks[slot]->RefusalReason().empty())
      text += (L": " + m_disks[slot]->RefusalReason()).c_str();
    m_disks[slot].reset();
    *error = text.str();
    StopAll();
    return false;
  }
  return true;
}

bool LoadSet::StartMemory(const MemoryOptions& options, std::wstring* error) {
  CString text;
  const int count = options.instances;
  if (!options.autoSize) {
    if (!StartMemoryInstances(count, options.sizeMegabytes / count, options, &text)) {
      *error = text.str();
      return false;
    }
    return true;
  }
  std::uint64_t pages = 0, pageSize = 0;
  if (!platform::GetAvailablePhysicalMemory(&pages, &pageSize)) {
    *error = L"Cannot get RAM size.";
    return false;
  }
  // The dialog's automatic size of what the disks leave, then split among the
  // instances.
  const std::uint64_t reservePages = pageSize != 0 ? (m_nDiskReserve + pageSize - 1) / pageSize : 0;
  pages = pages > reservePages ? pages - reservePages : 0;
  text = L"Insufficient memory.";
  for (std::int64_t n = panel_memory::FirstAutoSizeMegabytes(pages, pageSize);
       n > 0 && n / count >= 1; n -= panel_memory::kAutoSizeStepMegabytes) {
    if (StartMemoryInstances(count, static_cast<std::int32_t>(n / count), options, &text)) return true;
    if (m_bStoppedWhileLocking) break;
  }
  *error = text.str();
  return false;
}

bool LoadSet::AskWatch(void* context, std::size_t lockedBytes, std::size_t blockBytes) {
  const LoadSet* self = static_cast<const LoadSet*>(context);
  if (!self->m_pWatch->KeepLocking(self->m_nStartingInstances, self->m_nStartingSizeMB)) return false;
  // The testers started so far are kept: the one locking is the next.
  self->m_pWatch->Locking(static_cast<int>(self->m_memory.size()), lockedBytes, blockBytes);
  return true;
}

bool LoadSet::StartMemoryInstances(int count, std::int32_t sizeMB, const MemoryOptions& options,
                                   CString* error) {
  m_nStartingInstances = count;
  m_nStartingSizeMB = sizeMB;
  const std::size_t blockBytes = static_cast<std::size_t>(sizeMB) << 20;
  // The CPU stress of a run rotates its checked batches over every usable
  // processor, so it cannot be kept off any: the places are the memory's own.
  std::vector<platform::ProcessorPlace> usable;
  if (options.pinned) platform::GetProcessorTopology(&usable);
  m_memoryPlaces = PlaceMemoryTesters(count, usable);
  for (int i = 0; i < count; ++i) {
    MemoryInstance instance;
    instance.instance = i;
    instance.sizeMegabytes = sizeMB;
    instance.tester.reset(new (std::nothrow) CMemoryTester());
    if (!instance.tester) {
      *error = L"Insufficient memory.";
    } else {
      // Each lock leaves room for the blocks still to come and the disks'
      // buffers, so a set that cannot fit is refused before any lock.
      instance.tester->SetPinnedReserve(static_cast<std::size_t>(count - 1 - i) * blockBytes +
                                        m_nDiskReserve);
      if (m_pWatch) instance.tester->SetLockCheck(&LoadSet::AskWatch, this);
      instance.tester->SetPatterns(options.patterns, options.fadeWaitSeconds);
      const platform::ProcessorPlace& place = m_memoryPlaces[static_cast<std::size_t>(i)];
      instance.tester->SetPlacement(place.cpu, place.cpu >= 0 ? place.node : -1);
      instance.tester->SetHugePages(options.hugePages);
      if (instance.tester->Start(sizeMB, options.waitSeconds, options.priority, m_pNotify,
                                 *error)) {
        m_memory.push_back(std::move(instance));
        continue;
      }
      m_bStoppedWhileLocking = instance.tester->StoppedWhileLocking();
      // The dialog's bare refusal, with what bounds the lock where the
      // memory itself does: the available memory and the memory cgroups.
      if (!m_bStoppedWhileLocking && error->str() == L"Insufficient memory.") {
        const std::wstring note = platform::LockHeadroomNote(
            blockBytes, static_cast<std::size_t>(count - 1 - i) * blockBytes + m_nDiskReserve);
        if (!note.empty()) *error = CString(L"Insufficient memory. ") + CString(note.c_str());
      }
    }
    StopMemory();
    m_memory.clear();
    return false;
  }
  return true;
}

void LoadSet::StopMemory() {
  for (std::size_t i = m_memory.size(); i-- > 0;) m_memory[i].tester->Stop();
}

void LoadSet::StopAll() {
  if (m_stopped) return;
  m_stopped = true;
  StopMemory();
  if (m_cpu) m_cpu->Stop();
  for (const std::unique_ptr<CDiskTester>& disk : m_disks)
    if (disk) disk->Stop();
}

}  // namespace cli
