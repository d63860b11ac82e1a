// The executable resources, read back from the built orvanta-desktop.exe.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/built_in_assets.h"

namespace {

// Wide path of the built program, used both to map its image and to read its version block.
const std::wstring PROGRAM = std::filesystem::path(ORVANTA_PROGRAM_EXE).wstring();

// The program's image, mapped for its resources only.
HMODULE program_image() {
  // Mapped once and kept for every test in this file. The datafile and image-resource flags give
  // access to resources without running any of the program's code. The handle is null if the file
  // cannot be mapped, which the icon test checks first.
  static HMODULE image = LoadLibraryExW(PROGRAM.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  return image;
}

// Gives back a copy of a resource's raw bytes, or an empty string when the resource is missing, so
// callers can check its size directly.
std::string resource_bytes(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(program_image(), name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(program_image(), found);
  const auto* data = static_cast<const char*>(LockResource(loaded));
  return std::string(data, SizeofResource(program_image(), found));
}

#pragma pack(push, 2)
// One 14-byte entry of an icon group: 1+1+1+1+2+2+4+2 bytes, packed to 2 so no padding follows the
// DWORD. The id names the RT_ICON resource that holds the image.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bits;
  DWORD size;
  WORD id;
};
#pragma pack(pop)

// The pixels of an icon image as red, green, blue, alpha rows from the top.
std::vector<std::uint8_t> icon_pixels(const std::string& image, int size) {
  // Builds an icon of exactly size by size pixels from the PNG bytes, then reads its colour bitmap
  // back as 32-bit pixels.
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
                                        static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size, 0);
  if (icon == nullptr) return {};
  ICONINFO info{};
  GetIconInfo(icon, &info);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;  // top-down
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel, so a 32-pixel icon needs 32*32*4 = 4096 bytes.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(size * size * 4));
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), bgra.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  // GetDIBits gives blue, green, red, alpha; swapping bytes 0 and 2 of each pixel gives the RGBA
  // order of the built-in icon.
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

TEST(ExecutableResources, IconGroupHoldsSixPngImagesInOrder) {
  ASSERT_NE(program_image(), nullptr);
  const std::string group = resource_bytes(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  // A 6-byte header (reserved, type, count) plus six 14-byte entries: 6 + 84 = 90 bytes.
  ASSERT_EQ(group.size(), 6u + 6 * sizeof(GroupIconEntry));
  WORD header[3];
  std::memcpy(header, group.data(), sizeof(header));
  EXPECT_EQ(header[1], 1);  // icons
  EXPECT_EQ(header[2], 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof(entry));
    // The width field is one byte, so a 256-pixel image is stored with width 0.
    EXPECT_EQ(entry.width, sizes[i] == 256 ? 0 : sizes[i]);
    const std::string image = resource_bytes(MAKEINTRESOURCEW(entry.id), RT_ICON);
    EXPECT_EQ(image.size(), entry.size);
    EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n"));
    // Only the 32-pixel image is compared pixel by pixel with the built-in default window icon.
    if (sizes[i] == 32) {
      const auto pixels = icon_pixels(image, 32);
      EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), orvanta::config::DEFAULT_WINDOW_ICON.begin(),
                             orvanta::config::DEFAULT_WINDOW_ICON.end()));
    }
  }
}

std::wstring version_value(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  // The block key is language 0000 and code page 04b0 in hex, which is 1200, the same pair the
  // translation check below expects.
  std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  // The reported length includes the terminating null, so one character is dropped.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(ExecutableResources, VersionIsLanguageNeutralInUtf16) {
  DWORD size = GetFileVersionInfoSizeW(PROGRAM.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(PROGRAM.c_str(), 0, size, block.data()));
  EXPECT_EQ(version_value(block, L"CompanyName"), L"orvanta");
  EXPECT_EQ(version_value(block, L"FileDescription"), L"Orvanta");
  EXPECT_EQ(version_value(block, L"FileVersion"), L"1.0.1");
  EXPECT_EQ(version_value(block, L"ProductName"), L"Orvanta");
  EXPECT_EQ(version_value(block, L"ProductVersion"), L"1.0.1");
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes is exactly one language and code-page pair of WORDs.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 1200);
}

TEST(ExecutableResources, ManifestAsksForCommonControlsSix) {
  const std::string manifest = resource_bytes(MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(R"(processorArchitecture="*")"), std::string::npos);
}

}  // namespace
