#include "platform/volume.h"

#include "platform/win32/win32.h"

#include <winioctl.h>

#include <cstring>
#include <new>

namespace platform {
namespace {

// Room for the geometry record and the variable data the driver puts after it.
constexpr DWORD kGeometryBufferBytes = 65536;

class RawVolume final : public Volume {
 public:
  explicit RawVolume(HANDLE h) : h_(h) {}
  ~RawVolume() override { ::CloseHandle(h_); }

  bool QueryLength(std::int64_t* bytes) override {
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    if (!DeviceIoControl(h_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                         &returned, nullptr))
      return false;
    *bytes = info.Length.QuadPart;
    return true;
  }
  bool QuerySectorSize(std::int32_t* bytes) override {
    auto* buffer = new (std::nothrow) unsigned char[kGeometryBufferBytes];
    if (!buffer) return false;
    DWORD returned = 0;
    bool ok = DeviceIoControl(h_, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer,
                              kGeometryBufferBytes, &returned, nullptr) != FALSE;
    if (ok) {
      DISK_GEOMETRY_EX geometry;
      std::memcpy(&geometry, buffer, sizeof geometry);
      *bytes = static_cast<std::int32_t>(geometry.Geometry.BytesPerSector);
    }
    delete[] buffer;
    return ok;
  }
  bool AllowExtendedAccess() override {
    DWORD returned = 0;
    return DeviceIoControl(h_, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned,
                           nullptr) != FALSE;
  }
  bool Seek(std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != FALSE;
  }
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = ReadFile(h_, buffer, length, &n, nullptr);
    *done = n;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<Volume> OpenVolume(const std::wstring& drive) {
  return OpenVolumeAt(L"\\\\.\\" + drive);
}

std::unique_ptr<Volume> OpenVolumeAt(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto* volume = new (std::nothrow) RawVolume(h);
  if (!volume) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::unique_ptr<Volume>(volume);
}

}  // namespace platform
