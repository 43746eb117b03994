// Strong and classic encryption through the session: the record travels
// from the reader through the working view and the output list into the
// writer, and Decrypt uses it or, without one, the mode guess.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_error.h"
#include "app/session.h"
#include "core/image_processor.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// A picture with smooth colour ramps: what the mode guess takes for a
// picture, unlike noise.
PlatformBitmap Picture(int width, int height, int seed) {
  // Each byte is x * 7 + y * 13 + seed * 31, wrapped to 0..255 by the cast, where x counts bytes
  // rather than pixels. For example, with seed 3 the byte at x = 1, y = 0 is 7 + 93 = 100.
  PlatformBitmap bitmap(width, height, pf24bit);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13 + seed * 31);
  }
  return bitmap;
}

// Smooth waves without a period of whole 8-byte blocks, like a photograph:
// the classic cipher enciphers equal blocks alike, so a wrong classic key
// gives back the repetitions of a regular pattern, and that looks like a
// picture again.
PlatformBitmap Photo(int width, int height) {
  PlatformBitmap bitmap(width, height, pf24bit);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Each of the sine and cosine lies in -1..1, so the wave lies in -2..2 and the byte in
        // 8..248, which never wraps.
        const double wave =
            std::sin(x * 0.031 * (c + 1) + y * 0.017) + std::cos(x * 0.011 - y * 0.029 * (c + 2));
        row[x * 3 + c] = static_cast<uint8_t>(128 + 60 * wave);
      }
    }
  }
  return bitmap;
}

// Copies Width() * 3 bytes of each row in order, so two pictures compare by their pixel bytes
// alone, whatever a row's storage holds past its last pixel.
std::vector<uint8_t> WorkingPixels(Session& session) {
  ImageBuffer& buffer = *session.WorkingView().Buffer();
  std::vector<uint8_t> bytes;
  for (int y = 0; y < buffer.Height(); ++y) {
    const uint8_t* row = buffer.Scanline(y);
    bytes.insert(bytes.end(), row, row + buffer.Width() * 3);
  }
  return bytes;
}

class SessionEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder. Each test writes its
    // files there, and TearDown removes the folder with everything in it.
    std::string pattern = (fs::temp_directory_path() / "session-encryption-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string PathOf(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Encrypts a pasted picture under `key` in `mode` and saves it to `name`;
  // returns the plain pixels.
  std::vector<uint8_t> EncryptToFile(const PlatformBitmap& picture, CipherMode mode,
                                     const std::string& key, const std::string& name) {
    Session session;
    session.SetCipherModeSetting(mode);
    session.SetKeyText(key);
    session.PasteImage(picture);
    const std::vector<uint8_t> plain = WorkingPixels(session);
    session.EncryptImage();
    // Encryption must change the pixels; otherwise a later decryption check could pass without
    // anything having been decrypted.
    EXPECT_NE(WorkingPixels(session), plain);
    // Only the strong mode leaves an encryption record on the working picture; the classic mode
    // leaves none.
    EXPECT_EQ(session.WorkingEncryption().has_value(), mode == CipherMode::kStrong);
    const int item = session.AppendWorkingPictureToOutput();
    // Click makes the new item the current and only selected one before saving.
    session.OutputList().Click(item);
    EXPECT_TRUE(session.SaveImagesAs(PathOf(name)));
    return plain;
  }

  fs::path dir_;
};

struct RoundTrip {
  const char* extension;
  CipherMode mode;
  int width;
  int height;
  bool record_kept;  // the format carries the strong record
};

class SessionRoundTripTest : public SessionEncryptionTest,
                             public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(SessionRoundTripTest, DecryptingTheReadFileRestoresEveryByte) {
  const RoundTrip& c = GetParam();
  const std::string name = std::string("picture") + c.extension;
  const std::vector<uint8_t> plain =
      EncryptToFile(Picture(c.width, c.height, 3), c.mode, "s3cret key", name);

  Session reader;
  reader.SetCipherModeSetting(c.mode);
  reader.SetKeyText("s3cret key");
  reader.OpenImage(PathOf(name));
  ASSERT_EQ(reader.InputList().ItemCount(), 1);
  // A record is expected only when the format keeps one and the mode is strong. For example, .bmp
  // with strong gives false, and .png with classic gives false.
  const bool has_record = c.record_kept && c.mode == CipherMode::kStrong;
  EXPECT_EQ(reader.InputList().Item(0).params.encryption.has_value(), has_record);
  EXPECT_EQ(reader.WorkingEncryption().has_value(), has_record);
  const DecryptOutcome outcome = reader.DecryptImage();
  EXPECT_EQ(outcome.result, DecryptResult::kDecrypted) << outcome.message;
  EXPECT_EQ(WorkingPixels(reader), plain);
  // A successful decryption drops the record, so the picture no longer counts as encrypted.
  EXPECT_FALSE(reader.WorkingEncryption().has_value());
}

std::vector<RoundTrip> RoundTrips() {
  struct Size {
    int width;
    int height;
  };
  // Byte counts are 48, 75, 18000, 63 and 57600. Three are whole 8-byte blocks and two are not,
  // and two of the sizes are a single pixel wide or high.
  const Size sizes[] = {{1, 16}, {5, 5}, {6000, 1}, {7, 3}, {160, 120}};
  // The second value says whether the format keeps the strong record: BMP does not, PNG and TIFF
  // do.
  const std::pair<const char*, bool> formats[] = {{".bmp", false}, {".png", true}, {".tif", true}};
  std::vector<RoundTrip> trips;
  // Three formats by two modes by five sizes give 30 cases.
  for (const auto& [extension, record_kept] : formats) {
    for (const CipherMode mode : {CipherMode::kStrong, CipherMode::kClassic}) {
      for (const Size& size : sizes) {
        trips.push_back({extension, mode, size.width, size.height, record_kept});
      }
    }
  }
  return trips;
}

INSTANTIATE_TEST_SUITE_P(FormatsModesAndSizes, SessionRoundTripTest,
                         ::testing::ValuesIn(RoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                           const RoundTrip& c = info.param;
                           // Skipping the leading dot keeps the test name to letters, digits and
                           // underscores. For example, .png, strong, 5x5 gives png_strong_5x5.
                           return std::string(c.extension + 1) +
                                  (c.mode == CipherMode::kStrong ? "_strong_" : "_classic_") +
                                  std::to_string(c.width) + "x" + std::to_string(c.height);
                         });

TEST_F(SessionEncryptionTest, WrongKeyIsRefusedByTheRecordAndNothingChanges) {
  for (const char* name : {"wrong.png", "wrong.tif"}) {
    SCOPED_TRACE(name);
    EncryptToFile(Picture(40, 30, 1), CipherMode::kStrong, "right key", name);
    Session reader;
    reader.SetKeyText("wrong key");
    reader.OpenImage(PathOf(name));
    const std::vector<uint8_t> encrypted = WorkingPixels(reader);
    try {
      // Even when forced, a record that refuses the key wins: the call throws instead of
      // decrypting.
      reader.DecryptImage(/*force=*/true);  // the record is not overruled
      ADD_FAILURE() << "a wrong key was taken";
    } catch (const CommandRefused& error) {
      EXPECT_NE(std::string(error.what()).find("wrong key"), std::string::npos) << error.what();
    }
    // The refusal leaves both the pixels and the record as they were.
    EXPECT_EQ(WorkingPixels(reader), encrypted);
    EXPECT_TRUE(reader.WorkingEncryption().has_value());
  }
}

TEST_F(SessionEncryptionTest, PixelsChangedAfterEncryptionDecryptWithAWarning) {
  Session writer;
  writer.SetKeyText("k3y");
  writer.PasteImage(Picture(40, 30, 2));
  const std::vector<uint8_t> plain = WorkingPixels(writer);
  writer.EncryptImage();
  const int item = writer.AppendWorkingPictureToOutput();
  // Another program changes one byte but keeps the chunk.
  writer.OutputList().Item(item).picture.Scanline(10)[17] ^= 0x01;
  writer.OutputList().Click(item);
  writer.SaveImagesAs(PathOf("tampered.png"));

  Session reader;
  reader.SetKeyText("k3y");
  reader.OpenImage(PathOf("tampered.png"));
  const DecryptOutcome outcome = reader.DecryptImage();
  EXPECT_EQ(outcome.result, DecryptResult::kDecryptedButChanged);
  EXPECT_NE(outcome.message.find("the picture was changed after encryption"), std::string::npos);
  EXPECT_EQ(reader.StatusText(), outcome.message);
  // Every row but the changed one comes back.
  const std::vector<uint8_t> decrypted = WorkingPixels(reader);
  // Rows are 40 * 3 = 120 bytes. Rows 0..9 and 11..29 must match the plain picture; row 10, the
  // changed one, is not compared.
  const size_t row = 40 * 3;
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 10 * row, decrypted.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + 11 * row, plain.end(), decrypted.begin() + 11 * row));
}

TEST_F(SessionEncryptionTest, RecordlessWrongKeyIsFoundByTheGuessUnlessForced) {
  for (const CipherMode mode : {CipherMode::kStrong, CipherMode::kClassic}) {
    SCOPED_TRACE(mode == CipherMode::kStrong ? "strong" : "classic");
    // A BMP file holds no record, so only the mode guess can judge whether the key is right.
    const std::vector<uint8_t> plain =
        EncryptToFile(Photo(200, 150), mode, "right key", "guess.bmp");
    Session reader;
    reader.SetCipherModeSetting(mode);
    reader.SetKeyText("wrong key");
    reader.OpenImage(PathOf("guess.bmp"));
    const std::vector<uint8_t> encrypted = WorkingPixels(reader);
    const DecryptOutcome refused = reader.DecryptImage();
    // Unforced, the guess refuses the key without throwing and leaves the pixels untouched.
    EXPECT_EQ(refused.result, DecryptResult::kKeySeemsWrong);
    EXPECT_NE(refused.message.find("the key seems wrong"), std::string::npos) << refused.message;
    EXPECT_EQ(WorkingPixels(reader), encrypted);

    // Forcing bypasses the guess. The pixels change but do not come back as the plain picture,
    // because the key is wrong.
    const DecryptOutcome forced = reader.DecryptImage(/*force=*/true);
    EXPECT_EQ(forced.result, DecryptResult::kDecrypted);
    EXPECT_NE(WorkingPixels(reader), encrypted);
    EXPECT_NE(WorkingPixels(reader), plain);
  }
}

TEST_F(SessionEncryptionTest, ClassicFilesDecryptWithTheDefaultSettingThroughTheGuess) {
  const std::vector<uint8_t> plain =
      EncryptToFile(Photo(200, 150), CipherMode::kClassic, "old key", "old.bmp");
  // The strong setting meets a classic file without a record; the guess has to pick the classic
  // mode for the bytes to come back.
  Session reader;  // strong, the default
  reader.SetKeyText("old key");
  reader.OpenImage(PathOf("old.bmp"));
  EXPECT_EQ(reader.DecryptImage().result, DecryptResult::kDecrypted);
  EXPECT_EQ(WorkingPixels(reader), plain);
}

TEST_F(SessionEncryptionTest, EncryptRefusesKeysThatProtectNothing) {
  // The first line is empty. By the key file rule, a carriage return first still makes a line, so
  // OpenKey yields an empty key rather than failing.
  std::ofstream(PathOf("blank-line.txt"), std::ios::binary) << "\r\nsecond line\r\n";
  Session from_file;
  from_file.OpenKey(PathOf("blank-line.txt"));
  // The explicit length keeps the zero byte inside the string; otherwise construction would stop
  // at "ab".
  const std::string with_zero("ab\0cd", 5);
  // The three keys are empty, containing a zero byte, and empty as read from a file. Each is tried
  // in both modes, and every one must be refused.
  for (const std::string& key : {std::string(), with_zero, from_file.KeyText()}) {
    for (const CipherMode mode : {CipherMode::kStrong, CipherMode::kClassic}) {
      Session session;
      session.SetCipherModeSetting(mode);
      session.SetKeyText(key);
      session.PasteImage(Picture(20, 20, 6));
      const std::vector<uint8_t> plain = WorkingPixels(session);
      try {
        session.EncryptImage();
        ADD_FAILURE() << "the key was taken";
      } catch (const CommandRefused& error) {
        EXPECT_STREQ(error.what(), kEnterKeyMessage);
      }
      EXPECT_EQ(WorkingPixels(session), plain);
      // A refused key must leave both the pixels and the encrypted state untouched.
      EXPECT_FALSE(session.WorkingPictureEncrypted());
    }
  }
}

TEST_F(SessionEncryptionTest, AnEmptyKeyStillDecryptsOldClassicPictures) {
  Session session;
  session.PasteImage(Photo(200, 150));
  const std::vector<uint8_t> plain = WorkingPixels(session);
  // What older versions wrote under the empty key.
  session.WorkingView().Processor()->Encrypt("");
  // No key is set on the session before this decryption.
  EXPECT_EQ(session.DecryptImage().result, DecryptResult::kDecrypted);
  EXPECT_EQ(WorkingPixels(session), plain);
}

TEST_F(SessionEncryptionTest, SavingAsALossyFormatIsNamedForEncryptedAndTextCarryingPictures) {
  Session session;
  session.SetKeyText("k");
  session.PasteImage(Picture(30, 30, 8));
  session.AddToOutput();  // plain
  ThumbnailList& output = session.OutputList();
  output.Click(0);
  // A plain picture loses nothing worth naming, even in JPEG.
  EXPECT_FALSE(session.SaveWouldLose(PathOf("plain.jpg")).has_value());

  // Hidden text in either layout: sealed under a key, classic without one.
  for (const std::string key : {"", "k"}) {
    SCOPED_TRACE("key \"" + key + "\"");
    session.SetKeyText(key);
    session.SetHiddenText("note");
    session.AddHiddenText();
    session.AddToOutput();
    output.Click(output.ItemCount() - 1);
    ASSERT_TRUE(session.SaveWouldLose(PathOf("text.gif")).has_value());
    // GIF is named by its row in the table of formats that lose bytes.
    EXPECT_EQ(session.SaveWouldLose(PathOf("text.gif"))->format, "GIF");
    // Removing the text returns the working picture to plain for the next pass and for the steps
    // after the loop.
    session.RemoveHiddenText();
  }

  // A sealed text found on reading counts as well.
  Session reader;
  reader.SetKeyText("k");
  session.SetHiddenText("note");
  session.AddHiddenText();
  session.AddToOutput();
  // The reader receives the picture as a device bitmap, without any record. With key "k" it must
  // recognise the sealed text from the pixels alone.
  reader.PasteImage(output.ItemPicture(output.ItemCount() - 1));
  ASSERT_EQ(reader.FoundLayout(), hlProtected);
  reader.AddToOutput();
  reader.OutputList().Click(0);
  EXPECT_TRUE(reader.SaveWouldLose(PathOf("found.jpg")).has_value());
  session.RemoveHiddenText();

  session.SetCipherModeSetting(CipherMode::kClassic);
  session.EncryptImage();
  // Classic encryption leaves no record. The picture must still count as protected, as the JPEG
  // check below shows.
  session.AddToOutput();  // classic-encrypted: no record, still protected
  const int classic = output.ItemCount() - 1;
  output.Click(classic);
  EXPECT_FALSE(output.Item(classic).params.encryption.has_value());
  ASSERT_TRUE(session.SaveWouldLose(PathOf("secret.jpg")).has_value());
  EXPECT_EQ(session.SaveWouldLose(PathOf("secret.jpg"))->format, "JPEG");
  // PNG gives every byte back, so nothing is named.
  EXPECT_FALSE(session.SaveWouldLose(PathOf("secret.png")).has_value());
  // Adding plain item 0 to the selection must not produce a loss warning for a TIFF name either,
  // since TIFF is not in the lossy table.
  output.CtrlClick(0);
  EXPECT_FALSE(session.SaveWouldLose(PathOf("pages.tif")).has_value());
}

TEST_F(SessionEncryptionTest, APictureWithARecordCountsAsEncryptedUntilDecrypted) {
  EncryptToFile(Picture(40, 30, 9), CipherMode::kStrong, "right key", "record.png");
  Session reader;
  std::vector<HiddenTextQuestion> asked;
  // Records every question the session asks and declines each one, so adding text to an encrypted
  // picture must do nothing.
  reader.SetAskHiddenText([&asked](HiddenTextQuestion question) {
    asked.push_back(question);
    return false;
  });
  reader.SetKeyText("right key");
  reader.OpenImage(PathOf("record.png"));
  EXPECT_TRUE(reader.WorkingPictureEncrypted());
  const std::vector<uint8_t> encrypted = WorkingPixels(reader);
  reader.SetHiddenText("too late");
  reader.AddHiddenText();
  // Exactly one question is asked, about the encrypted picture, and declining it leaves the pixels
  // unchanged.
  EXPECT_EQ(asked, std::vector<HiddenTextQuestion>{hqEncryptedPicture});
  EXPECT_EQ(WorkingPixels(reader), encrypted);

  // A wrong key changes nothing, so the picture stays encrypted.
  reader.SetKeyText("wrong key");
  // With a record present, a wrong key throws rather than returning an outcome.
  EXPECT_THROW(reader.DecryptImage(), CommandRefused);
  EXPECT_TRUE(reader.WorkingPictureEncrypted());

  reader.SetKeyText("right key");
  reader.DecryptImage();
  EXPECT_FALSE(reader.WorkingPictureEncrypted());
  asked.clear();
  reader.SetHiddenText("in time");
  reader.AddHiddenText();
  EXPECT_TRUE(asked.empty());

  // Taken again from the input list, the picture carries its record again.
  reader.ShowCurrentInputItem();
  EXPECT_TRUE(reader.WorkingPictureEncrypted());
  // Once the input images are removed, the working picture no longer counts as encrypted.
  reader.RemoveSelectedInputImages();
  EXPECT_FALSE(reader.WorkingPictureEncrypted());
}

}  // namespace
}  // namespace quorrel
