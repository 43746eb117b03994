#ifndef QUORREL_APP_UI_STATUS_MESSAGES_H_
#define QUORREL_APP_UI_STATUS_MESSAGES_H_

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "app/session.h"

namespace quorrel {

// The window's own words for what a command did: a short line for the
// status bar when a command worked or found nothing to do, and the texts of
// the questions and warnings it shows.

// "3 pictures", "1 picture".
QString PictureCount(int count);
QString FileCount(int count);

// --- Open Image -------------------------------------------------------------------
QString OpenedStatus(const QString& file_name, const LoadOutcome& outcome);
// A warning for a file that gave nothing or less than it holds; empty when
// everything was read. Ends with the decoder's reason on a line of its own
// ("Reason: PNG: IDAT: CRC error") when the decoder gave one.
QString OpenProblem(const QString& file_name, const LoadOutcome& outcome);
QString OpenCancelledStatus(const QString& file_name);

// --- Save Images As -----------------------------------------------------------------
// The question before files are replaced; names each file (a few, then how
// many more).
QString ReplaceQuestion(const std::vector<std::string>& existing);
QString SavedStatus(const std::vector<std::string>& targets);
QString SaveCancelledStatus(const std::vector<std::string>& targets);
QString NotWrittenProblem(const std::string& path);

// --- Closing --------------------------------------------------------------------------
QString UnsavedOutputQuestion(int unsaved);
QString DeleteUnsavedQuestion(int unsaved);

// --- The fixed lines ------------------------------------------------------------------
inline constexpr char kNoPictureOnClipboard[] = "Nothing to paste: the clipboard holds no picture";
inline constexpr char kTextOnClipboard[] = "Nothing to paste: the clipboard holds text, not a picture";
inline constexpr char kEmptyClipboard[] = "Nothing to paste: the clipboard is empty";
inline constexpr char kNothingToWorkOn[] = "Nothing to work on: open or paste a picture first";
inline constexpr char kNoHiddenTextToAdd[] = "Nothing to hide: write the text in the box first";
inline constexpr char kNoInputSelected[] = "Nothing removed: no input picture is selected";
inline constexpr char kEmptyInputList[] = "Nothing to remove: the input list is empty";
inline constexpr char kEmptyOutputList[] = "Nothing to do: the output list is empty (use Add first)";
inline constexpr char kNoOutputSelected[] = "Nothing selected: click an output picture first";
inline constexpr char kNothingSaved[] = "Nothing saved";
inline constexpr char kEncrypted[] = "Picture encrypted";
inline constexpr char kDecrypted[] = "Picture decrypted";
inline constexpr char kHiddenTextAdded[] = "Hidden text added";
inline constexpr char kHiddenTextRemoved[] = "Hidden text removed";
inline constexpr char kCopied[] = "Picture copied to the clipboard";
inline constexpr char kBusy[] = "Wait for the running command to end, or cancel it";
inline constexpr char kNoPdfProgram[] = "No program to open PDF files was found; the help file is at %1";
inline constexpr char kNoBrowser[] =
    "No web browser could be started. The address, to copy into a browser, is:\n%1";

}  // namespace quorrel

#endif  // QUORREL_APP_UI_STATUS_MESSAGES_H_
