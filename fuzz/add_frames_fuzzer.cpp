// The whole loading path on hostile files: detection, routing by content
// and extension, every decoder reached from there, and the list model.

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imageio/formats/readers.h"
#include "imageio/io_error.h"
#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"

namespace {

// Extensions that route to each loader; the video path is left out, since
// its decoding is the media libraries' and slow.
constexpr std::array<const char*, 18> kExtensions = {
    ".jpg", ".tif", ".gif", ".ico", ".cur", ".dcx", ".dcm", ".png", ".bmp",
    ".pcx", ".tga", ".pgm", ".wbmp", ".jp2", ".psd", ".nef", ".wmf", ".emf"};

std::string& Folder() {
  static std::string folder = [] {
    const char* shm = "/dev/shm";
    std::string pattern = std::string(access(shm, W_OK) == 0 ? shm : "/tmp") + "/qfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  return folder;
}

void LoadAs(const std::string& path) {
  quorrel::ThumbnailList list;
  list.AppendItem();  // an item to insert before
  try {
    list.MultiImage().AddFramesFromFile(path);
  } catch (const quorrel::IoError&) {
    // Only a file that cannot be opened may raise, and this one exists.
    abort();
  }
  for (int i = 0; i < list.ItemCount(); ++i) list.ItemPicture(i);
  list.Click(0);
  list.ShiftClick(list.ItemCount() - 1);
  list.DeleteSelection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* extension = kExtensions[size > 0 ? data[size - 1] % kExtensions.size() : 0];
  const std::string path = Folder() + "/input" + extension;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
  LoadAs(path);
  unlink(path.c_str());
  return 0;
}
