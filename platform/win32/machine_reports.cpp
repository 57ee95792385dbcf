// Windows: no memory controller counters to read; the WHEA-Logger events of
// the System event log, queried anew for the records newer than the last one
// read.
#include "platform/machine_reports.h"

#include <cstdio>
#include <cwchar>

#include "platform/win32/win32.h"
#include <winevt.h>

namespace platform {
namespace {

// Both the probe query in OpenAt and the later ones in ReadNew filter on this provider name, and
// ReadNew also opens the provider's metadata by it for the message texts.
constexpr wchar_t kSystemLog[] = L"System";
constexpr wchar_t kWheaProvider[] = L"Microsoft-Windows-WHEA-Logger";

// One owner of an event log handle.
class EventHandle {
 public:
  explicit EventHandle(EVT_HANDLE h = nullptr) : m_h(h) {}
  ~EventHandle() {
    if (m_h) EvtClose(m_h);
  }
  // A copy would close the same handle a second time, so each handle keeps a single owner.
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  EVT_HANDLE get() const { return m_h; }

 private:
  EVT_HANDLE m_h;
};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // the result has exactly n bytes.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer of its own through the pointer's address,
  // hence the cast and the LocalFree below.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  // System messages end in a full stop and a line break, which would break up the sentence the
  // caller builds around them.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
    message.pop_back();
  return Utf8(message);
}

// The text between "<Name" ... ">" and "</Name>" of the event's XML, "" if none.
std::wstring Element(const std::wstring& xml, const wchar_t* name) {
  const std::wstring open = std::wstring(L"<") + name;
  std::size_t at = xml.find(open + L">");
  // Requiring ">" or a space after the name keeps a longer element name from matching. For
  // EventID, "<EventID Qualifiers='0'>18</EventID>" gives "18".
  if (at == std::wstring::npos) at = xml.find(open + L" ");
  if (at == std::wstring::npos) return {};
  const std::size_t start = xml.find(L'>', at);
  const std::size_t end = xml.find(std::wstring(L"</") + name + L">", start);
  if (start == std::wstring::npos || end == std::wstring::npos) return {};
  return xml.substr(start + 1, end - start - 1);
}

// The event's message as its publisher words it, on one line; "" where it
// has none to give.
std::string MessageOf(EVT_HANDLE publisher, EVT_HANDLE event) {
  if (!publisher) return {};
  DWORD used = 0;
  EvtFormatMessage(publisher, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used);
  // The sizing call reports the length in characters, terminator included. Zero means there is no
  // message, and anything above 65536 characters is treated the same way.
  if (used == 0 || used > 65536) return {};
  std::wstring text(used, L'\0');
  if (!EvtFormatMessage(publisher, event, 0, 0, nullptr, EvtFormatMessageEvent, used, text.data(), &used))
    return {};
  // Cuts the terminator and whatever follows it, so that the trailing blanks can be trimmed next.
  text.resize(wcsnlen(text.c_str(), text.size()));
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return Utf8(text);
}

}  // namespace

bool ReadMemoryControllerCountsAt(const std::string& /*root*/, std::vector<MemoryControllerCount>* counts,
                                  std::string* why) {
  // Emptied even though the call fails, so no counts from an earlier read are left in the vector.
  counts->clear();
  *why = "no memory controller counters (the system gives none to read)";
  return false;
}

bool ReadMemoryControllerCounts(std::vector<MemoryControllerCount>* counts, std::string* why) {
  return ReadMemoryControllerCountsAt({}, counts, why);
}

// Exists only after a successful open; ReadNew takes a null m_state to mean that there is nothing
// to read.
struct MachineLog::State {
  std::wstring channel;
  std::wstring since;                // the XPath time of Open, UTC
  unsigned long long lastRecord = 0;  // the newest record read
};

// Defaulted here, after State is defined, because destroying the state needs its complete type.
MachineLog::MachineLog() = default;
MachineLog::~MachineLog() = default;
MachineLog::MachineLog(MachineLog&&) noexcept = default;
MachineLog& MachineLog::operator=(MachineLog&&) noexcept = default;

const char* MachineLog::Source() const { return "whea"; }

bool MachineLog::Open(std::string* why) { return OpenAt("System", why); }

bool MachineLog::OpenAt(const std::string& where, std::string* why) {
  // Dropped first, so a failed reopen leaves the log closed and not still reading the earlier
  // channel.
  m_state.reset();
  auto state = std::make_unique<State>();
  state->channel = where == "System" ? std::wstring(kSystemLog) : std::wstring(where.begin(), where.end());
  SYSTEMTIME now;
  // UTC, because the event log's SystemTime values are in UTC; local time would shift the starting
  // point by the zone's offset.
  GetSystemTime(&now);
  wchar_t since[64];
  std::swprintf(since, 64, L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  state->since = since;
  // A first query tells whether the log can be read at all.
  const std::wstring query = L"*[System[Provider[@Name='" + std::wstring(kWheaProvider) +
                             L"'] and TimeCreated[@SystemTime>='" + state->since + L"']]]";
  // No event is fetched from this result set; it is closed on return, and ReadNew makes its own
  // query each time.
  EventHandle results(EvtQuery(nullptr, state->channel.c_str(), query.c_str(),
                               EvtQueryChannelPath | EvtQueryForwardDirection));
  if (!results.get()) {
    const DWORD code = GetLastError();
    *why = "the " + where + " event log: " + (code ? ErrorText(code) : std::string("it answers no query"));
    return false;
  }
  m_state = std::move(state);
  return true;
}

void MachineLog::ReadNew(std::vector<MachineLogRecord>* records, std::size_t most, std::uint64_t* /*lost*/) {
  if (!m_state) return;
  std::wstring query = L"*[System[Provider[@Name='" + std::wstring(kWheaProvider) +
                       L"'] and TimeCreated[@SystemTime>='" + m_state->since + L"']";
  // The time bound stays and the record number narrows it. After record 120 the condition ends in
  // "and EventRecordID>120", so events already read do not come back.
  if (m_state->lastRecord > 0) query += L" and EventRecordID>" + std::to_wstring(m_state->lastRecord);
  query += L"]]";
  EventHandle results(EvtQuery(nullptr, m_state->channel.c_str(), query.c_str(),
                               EvtQueryChannelPath | EvtQueryForwardDirection));
  if (!results.get()) return;
  // This may fail without stopping the read: MessageOf then returns "", and the record keeps its
  // number and level without the publisher's wording.
  EventHandle publisher(EvtOpenPublisherMetadata(nullptr, kWheaProvider, nullptr, 0, 0));
  std::size_t taken = 0;
  while (taken < most) {
    EVT_HANDLE events[16];
    DWORD returned = 0;
    // The timeout is 0, so the loop ends once the result set has no more events and does not wait
    // for new ones.
    if (!EvtNext(results.get(), 16, events, 0, 0, &returned) || returned == 0) return;
    for (DWORD i = 0; i < returned; ++i) {
      // Takes ownership before any of the continues below, so a skipped event is closed too.
      EventHandle event(events[i]);
      DWORD used = 0, properties = 0;
      EvtRender(nullptr, event.get(), EvtRenderEventXml, 0, nullptr, &used, &properties);
      if (used == 0) continue;
      // EvtRender counts in bytes, not characters: 200 bytes give 100 wide characters, plus one
      // spare.
      std::wstring xml(used / sizeof(wchar_t) + 1, L'\0');
      if (!EvtRender(nullptr, event.get(), EvtRenderEventXml, static_cast<DWORD>(xml.size() * sizeof(wchar_t)),
                     xml.data(), &used, &properties))
        continue;
      const std::wstring id = Element(xml, L"EventID");
      const std::wstring level = Element(xml, L"Level");
      const std::wstring record = Element(xml, L"EventRecordID");
      const unsigned long long number = std::wcstoull(record.c_str(), nullptr, 10);
      // Kept as a maximum, so a record whose number is missing, and so parses as 0, cannot move it
      // back.
      if (number > m_state->lastRecord) m_state->lastRecord = number;
      if (taken >= most) continue;
      MachineLogRecord r;
      r.fromKernel = true;
      r.level = level.empty() ? 4 : static_cast<int>(std::wcstol(level.c_str(), nullptr, 10));
      // Event 18 of level 2 in record 120 reads "WHEA-Logger event 18 (level 2, record 120)", with
      // the message after a colon if there is one.
      r.text = "WHEA-Logger event " + Utf8(id) + " (level " + Utf8(level) + ", record " + Utf8(record) + ")";
      const std::string message = MessageOf(publisher.get(), event.get());
      if (!message.empty()) r.text += ": " + message;
      records->push_back(std::move(r));
      ++taken;
    }
  }
}

}  // namespace platform
