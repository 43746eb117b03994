#ifndef QUORREL_IMAGEIO_FILE_TYPE_H_
#define QUORREL_IMAGEIO_FILE_TYPE_H_

namespace quorrel {

// File type numbers, stored in the format table and in every item's record.
enum FileType : int {
  ftUnknown = 0,
  ftTiff = 1,
  ftGif = 2,
  ftJpeg = 3,
  ftPcx = 4,
  ftBmp = 5,
  ftIcon = 6,
  ftCursor = 7,
  ftPng = 8,
  ftWmf = 9,
  ftEmf = 10,
  ftTarga = 11,
  ftPnm = 12,
  ftJp2 = 13,
  ftJ2k = 14,
  ftAvi = 15,
  ftWbmp = 16,
  ftPostScript = 17,
  ftPdf = 18,
  ftDcx = 19,
  ftCameraRaw = 20,
  ftRawBitmap = 21,
  ftPsd = 24,
  ftVectorObjects = 25,
  ftLayers = 26,
  ftLayersAndObjects = 27,
  ftDicom = 28,
  ftHdPhoto = 29,
  // Formats added after the original table; their numbers follow it.
  ftWebp = 30,
  ftHeic = 31,
  ftAvif = 32,
  ftJpegXl = 33,
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FILE_TYPE_H_
