// The resources a Windows build of the program carries, read back from the
// built file as the system's loader and Explorer see them: dialog 102 (and
// that it says what the template table says), icon group 130, the version
// record and the manifest.
#include "framework/win32/win32_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/dialog_template.h"
#include "ui/resource.h"

namespace {

const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 0x0411

std::wstring BinaryPath() {
  std::string given = QUORLIN_RESOURCE_BINARY;
  if (!given.empty()) return std::wstring(given.begin(), given.end());
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return self;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = BinaryPath();
    module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "cannot open the built program as data";
  }
  void TearDown() override {
    if (module) ::FreeLibrary(module);
  }
  // The bytes of resource (type, name) in `lang`; empty if there is none.
  std::vector<uint8_t> Bytes(LPCWSTR type, LPCWSTR name, WORD lang) const {
    HRSRC r = ::FindResourceExW(module, type, name, lang);
    if (!r) return {};
    HGLOBAL g = ::LoadResource(module, r);
    const auto* p = static_cast<const uint8_t*>(::LockResource(g));
    DWORD n = ::SizeofResource(module, r);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

  std::wstring path;
  HMODULE module = nullptr;
};

// A reader of the little-endian records resources are made of.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  bool ok = true;
  uint16_t U16() {
    if (pos + 2 > b.size()) return ok = false, 0;
    uint16_t v = static_cast<uint16_t>(b[pos] | (b[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  std::wstring Sz() {
    std::wstring s;
    for (uint16_t c; ok && (c = U16()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
  // A name or ordinal field: 0xFFFF then a number, or a string.
  std::wstring SzOrOrd(int* ordinal) {
    *ordinal = -1;
    if (pos + 2 <= b.size() && b[pos] == 0xFF && b[pos + 1] == 0xFF) {
      U16();
      *ordinal = U16();
      return std::wstring();
    }
    return Sz();
  }
  void Align4() { pos = (pos + 3) & ~static_cast<size_t>(3); }
};

std::wstring ClassOf(int ordinal, const std::wstring& name) {
  switch (ordinal) {
    case 0x80: return L"Button";
    case 0x81: return L"Edit";
    case 0x82: return L"Static";
    case 0x85: return L"ComboBox";
    default: return name;
  }
}

TEST_F(ResourcesTest, Dialog102IsTheTemplateTable) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> b = Bytes(RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), kJapanese);
  ASSERT_FALSE(b.empty()) << "no dialog 102 in language 0x0411";
  Reader r{b};
  EXPECT_EQ(r.U16(), 1);       // extended template
  EXPECT_EQ(r.U16(), 0xFFFF);
  EXPECT_EQ(r.U32(), 0u);      // help id
  EXPECT_EQ(r.U32(), t->exStyle);
  EXPECT_EQ(r.U32(), t->style);
  const int count = r.U16();
  ASSERT_EQ(count, t->count);
  EXPECT_EQ(static_cast<int16_t>(r.U16()), t->x);
  EXPECT_EQ(static_cast<int16_t>(r.U16()), t->y);
  EXPECT_EQ(static_cast<int16_t>(r.U16()), t->w);
  EXPECT_EQ(static_cast<int16_t>(r.U16()), t->h);
  int ord;
  r.SzOrOrd(&ord);  // menu
  EXPECT_EQ(r.SzOrOrd(&ord), L"");  // no class of its own
  EXPECT_EQ(ord, -1);
  EXPECT_EQ(r.Sz(), t->caption);
  EXPECT_EQ(r.U16(), t->pointSize);
  EXPECT_EQ(r.U16(), t->weight);
  const uint16_t italicCharset = r.U16();
  EXPECT_EQ(italicCharset & 0xFF, t->italic);
  EXPECT_EQ(italicCharset >> 8, t->charset);
  EXPECT_EQ(r.Sz(), t->fontName);
  for (int i = 0; i < count && r.ok; ++i) {
    SCOPED_TRACE(::testing::Message() << "control #" << i);
    const TemplateControl& c = t->controls[i];
    r.Align4();
    EXPECT_EQ(r.U32(), 0u);  // help id
    EXPECT_EQ(r.U32(), 0u);  // extended style
    EXPECT_EQ(r.U32(), c.style);
    EXPECT_EQ(static_cast<int16_t>(r.U16()), c.x);
    EXPECT_EQ(static_cast<int16_t>(r.U16()), c.y);
    EXPECT_EQ(static_cast<int16_t>(r.U16()), c.w);
    EXPECT_EQ(static_cast<int16_t>(r.U16()), c.h);
    EXPECT_EQ(static_cast<int32_t>(r.U32()), c.id);
    std::wstring cls = r.SzOrOrd(&ord);
    EXPECT_EQ(ClassOf(ord, cls), c.className);
    std::wstring text = r.SzOrOrd(&ord);
    EXPECT_EQ(text, c.text);
    uint16_t extra = r.U16();
    r.pos += extra;
  }
  EXPECT_TRUE(r.ok);
}

TEST_F(ResourcesTest, IconGroup130HasThree16ColourImages) {
  std::vector<uint8_t> b = Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP_ICON), kJapanese);
  ASSERT_FALSE(b.empty()) << "no icon group 130 in language 0x0411";
  Reader r{b};
  EXPECT_EQ(r.U16(), 0);
  EXPECT_EQ(r.U16(), 1);  // icons
  const int n = r.U16();
  ASSERT_EQ(n, 3);
  const int sizes[3] = {16, 32, 48};
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(::testing::Message() << "image " << i);
    const uint8_t w = b[r.pos], h = b[r.pos + 1], colours = b[r.pos + 2];
    r.pos += 4;
    EXPECT_EQ(w, sizes[i]);
    EXPECT_EQ(h, sizes[i]);
    EXPECT_EQ(colours, 16);
    EXPECT_EQ(r.U16(), 1);  // planes
    EXPECT_EQ(r.U16(), 4);  // bits per pixel
    const uint32_t bytes = r.U32();
    const uint16_t id = r.U16();
    std::vector<uint8_t> image = Bytes(RT_ICON, MAKEINTRESOURCEW(id), kJapanese);
    ASSERT_EQ(image.size(), bytes);
    Reader ir{image};
    EXPECT_EQ(ir.U32(), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(static_cast<int>(ir.U32()), sizes[i]);
    EXPECT_EQ(static_cast<int>(ir.U32()), 2 * sizes[i]);  // colours and mask
    ir.U16();
    EXPECT_EQ(ir.U16(), 4);
  }
}

// VS_VERSIONINFO is a tree of (length, value length, type, key, value, children).
struct VersionNode {
  std::wstring key;
  std::vector<uint8_t> value;
  std::vector<VersionNode> children;
};

bool ParseVersion(const std::vector<uint8_t>& b, size_t begin, VersionNode* out, size_t* end) {
  Reader r{b, begin};
  const uint16_t length = r.U16();
  const uint16_t valueLength = r.U16();
  const uint16_t type = r.U16();
  if (!r.ok || length < 6 || begin + length > b.size()) return false;
  out->key = r.Sz();
  r.Align4();
  const size_t valueBytes = type == 1 ? valueLength * 2u : valueLength;
  if (r.pos + valueBytes > begin + length) return false;
  out->value.assign(b.begin() + static_cast<std::ptrdiff_t>(r.pos),
                    b.begin() + static_cast<std::ptrdiff_t>(r.pos + valueBytes));
  r.pos += valueBytes;
  r.Align4();
  while (r.pos < begin + length) {
    VersionNode child;
    size_t next = 0;
    if (!ParseVersion(b, r.pos, &child, &next)) return false;
    out->children.push_back(child);
    r.pos = (next + 3) & ~static_cast<size_t>(3);
  }
  *end = begin + length;
  return true;
}

const VersionNode* ChildNamed(const VersionNode& n, const std::wstring& key) {
  for (const VersionNode& c : n.children)
    if (c.key == key) return &c;
  return nullptr;
}

std::wstring TextOf(const VersionNode& n) {
  std::wstring s;
  for (size_t i = 0; i + 1 < n.value.size(); i += 2) {
    wchar_t c = static_cast<wchar_t>(n.value[i] | (n.value[i + 1] << 8));
    if (!c) break;
    s += c;
  }
  return s;
}

TEST_F(ResourcesTest, VersionRecordHasExactlyTheSixStringsOfBlock041104b0) {
  std::vector<uint8_t> b = Bytes(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), kJapanese);
  ASSERT_FALSE(b.empty()) << "no version record in language 0x0411";
  VersionNode root;
  size_t end = 0;
  ASSERT_TRUE(ParseVersion(b, 0, &root, &end));
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");

  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value.data(), sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00000000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00050000u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00000000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00050000u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

  const VersionNode* sfi = ChildNamed(root, L"StringFileInfo");
  ASSERT_NE(sfi, nullptr);
  ASSERT_EQ(sfi->children.size(), 1u);
  const VersionNode& table = sfi->children[0];
  EXPECT_EQ(table.key, L"041104b0");
  const std::pair<std::wstring, std::wstring> expected[] = {
      {L"FileDescription", L"Quorlin"},      {L"FileVersion", L"0.0.5.0"},
      {L"InternalName", L"Quorlin.exe"},     {L"OriginalFilename", L"Quorlin.exe"},
      {L"ProductName", L"Quorlin"},          {L"ProductVersion", L"0.0.5.0"},
  };
  ASSERT_EQ(table.children.size(), std::size(expected));
  for (const auto& [key, text] : expected) {
    const VersionNode* s = ChildNamed(table, key);
    ASSERT_NE(s, nullptr) << std::string(key.begin(), key.end());
    EXPECT_EQ(TextOf(*s), text);
  }

  const VersionNode* vfi = ChildNamed(root, L"VarFileInfo");
  ASSERT_NE(vfi, nullptr);
  const VersionNode* tr = ChildNamed(*vfi, L"Translation");
  ASSERT_NE(tr, nullptr);
  ASSERT_EQ(tr->value.size(), 4u);
  EXPECT_EQ(tr->value[0] | (tr->value[1] << 8), 0x0411);
  EXPECT_EQ(tr->value[2] | (tr->value[3] << 8), 1200);
}

TEST_F(ResourcesTest, TheSystemReadsTheVersionStrings) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  void* value = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\StringFileInfo\\041104b0\\ProductName", &value, &len));
  EXPECT_STREQ(static_cast<const wchar_t*>(value), L"Quorlin");
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\StringFileInfo\\041104b0\\FileVersion", &value, &len));
  EXPECT_STREQ(static_cast<const wchar_t*>(value), L"0.0.5.0");
}

TEST_F(ResourcesTest, ManifestAsksForAdministratorCommonControls6AndDpiAwareness) {
  HRSRC r = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(r, nullptr) << "no manifest resource 1";
  const char* p = static_cast<const char*>(::LockResource(::LoadResource(module, r)));
  std::string text(p, ::SizeofResource(module, r));
  for (const char* needle :
       {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "processorArchitecture=\"amd64\"",
        "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"", "type=\"win32\"",
        "level=\"requireAdministrator\"", "uiAccess=\"false\"", ">true</dpiAware>"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

}  // namespace
