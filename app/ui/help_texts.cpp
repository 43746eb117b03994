/*
 * Holds every help-panel text in one static table of runs, built on first use, and looks texts up
 * by a control's object name with a linear scan. The default text is the table's first entry and
 * has an empty control name. The lookup refuses the empty name, so the default is only reached
 * through DefaultHelpText and AllHelpTexts. Returned references and pointers point into the static
 * table and stay valid for the whole run.
 */
#include "app/ui/help_texts.h"

namespace quorrel {

namespace {

// Kept as a table: every run of every text, exactly as the panel shows it,
// blanks included.
const std::vector<HelpText>& Table() {
  // Each run is {paragraph, style, text}. Style 1 is hsHeading, 2 is hsQuoted and 0 is hsBody.
  // Paragraph 1 holds the heading, the body starts at 2, and 3 sets a closing line apart, as in
  // the Exit and Save texts. Runs of one paragraph are joined without any separator, so the blanks
  // at run ends are what space the words; a run that starts with "." closes the quoted name before
  // it. Control names must match the widgets' object names byte for byte, because the lookup
  // compares them exactly.
  static const std::vector<HelpText> table = {
    {"",
     {
      {1, 1, R"run(Quorrel)run"},
      {2, 0, R"run(Hide your valuable information from unauthorized access. )run"},
      {2, 0, R"run(Use this easy software for encoding images and hiding valuable textual info into the image (steganographie). )run"},
      {2, 0, R"run(Several  encrypted images together with hidden text could be saved into one file.)run"}}},
    {"bt_OpenImage",
     {
      {1, 1, R"run(Open Image... )run"},
      {2, 0, R"run(Click this button to add image to the )run"},
      {2, 2, R"run("Input Images List" )run"},
      {2, 0, R"run(from File.)run"}}},
    {"bt_PasteToInputPalette",
     {
      {1, 1, R"run(Paste Image from Clipboard)run"},
      {2, 0, R"run(Click this button to add image to the )run"},
      {2, 2, R"run("Input Images List" )run"},
      {2, 0, R"run(from Clipboard.)run"}}},
    {"bt_DeleteInputImages",
     {
      {1, 1, R"run(Remove Selected Image(s))run"},
      {2, 0, R"run(Click this button to remove selected image(s) from the )run"},
      {2, 2, R"run("Input Images List")run"},
      {2, 0, R"run(.)run"}}},
    {"ThumbnailList1",
     {
      {1, 1, R"run(Input Images List)run"},
      {2, 0, R"run(Contains images for editing. )run"},
      {2, 0, R"run(Click button )run"},
      {2, 2, R"run("Open Image... " )run"},
      {2, 0, R"run(to add image to the )run"},
      {2, 2, R"run("Input Images List" )run"},
      {2, 0, R"run(from File(s). )run"},
      {2, 0, R"run(Or click button )run"},
      {2, 2, R"run("Paste Image from Clipboard" )run"},
      {2, 0, R"run(to add image to the )run"},
      {2, 2, R"run("Input Images List" )run"},
      {2, 0, R"run(from Clipboard.)run"}}},
    {"bt_Key",
     {
      {1, 1, R"run(New Key)run"},
      {2, 0, R"run(Click on this button. In dialog window )run"},
      {2, 2, R"run("New Key" )run"},
      {2, 0, R"run(enter keyword in "Enter Password for Decrypt and Encrypt Image (<=16 letters)" (for example "Red Sky"). )run"},
      {2, 0, R"run(You can generate keyword automatically. To do this, click )run"},
      {2, 2, R"run("Generate Key")run"},
      {2, 0, R"run(.)run"}}},
    {"bt_AddHidden",
     {
      {1, 1, R"run(Add Hidden Text)run"},
      {2, 0, R"run(Input text in text input are ()run"},
      {2, 2, R"run("Write or Read Hidden Text" )run"},
      {2, 0, R"run(panel). Click )run"},
      {2, 2, R"run("Add Hidden Text")run"},
      {2, 0, R"run(. Text will be hidden into image.)run"}}},
    {"bt_RemoveHiddenText",
     {
      {1, 1, R"run(Remove Hidden Text)run"},
      {2, 0, R"run(To remove hidden text, click )run"},
      {2, 2, R"run("Remove Hidden Text")run"},
      {2, 0, R"run(.)run"}}},
    {"bt_Crypt",
     {
      {1, 1, R"run(Encrypt Image)run"},
      {2, 0, R"run(In dialog window )run"},
      {2, 2, R"run("New Key" )run"},
      {2, 0, R"run((click )run"},
      {2, 2, R"run("New Key" )run"},
      {2, 0, R"run(button) enter keyword (for example "Red Sky"). )run"},
      {2, 0, R"run(You can generate keyword automatically. To do this, click )run"},
      {2, 2, R"run("Generate Key")run"},
      {2, 0, R"run(. )run"},
      {2, 0, R"run(Click )run"},
      {2, 2, R"run("Encrypt Image")run"},
      {2, 0, R"run(. Image will be encrypted.)run"}}},
    {"bt_DecryptImage",
     {
      {1, 1, R"run(Decrypt Image)run"},
      {2, 0, R"run(In dialog window )run"},
      {2, 2, R"run("New Key" )run"},
      {2, 0, R"run((click )run"},
      {2, 2, R"run("New Key" )run"},
      {2, 0, R"run(button) input proper keyword (for example "Red Sky"). )run"},
      {2, 0, R"run(Click )run"},
      {2, 2, R"run("Decrypt Image")run"},
      {2, 0, R"run(. Image will be decrypted.)run"}}},
    {"bt_Help",
     {
      {1, 1, R"run(Help)run"},
      {2, 0, R"run(Click this button to see help documentation in PDF format.)run"}}},
    {"bt_About",
     {
      {1, 1, R"run(About)run"},
      {2, 0, R"run(Click this button to view information about this program.)run"}}},
    {"bt_Exit",
     {
      {1, 1, R"run(Exit)run"},
      {2, 0, R"run(Click this button to exit program. )run"},
      {3, 0, R"run(All not saved data will be lost!)run"}}},
    {"ImageView1",
     {
      {1, 1, R"run(Preview Window)run"},
      {2, 0, R"run(Contains editing image.)run"},
      {2, 0, R"run(Click image on the )run"},
      {2, 2, R"run("Input Images List")run"},
      {2, 0, R"run(, image will be added to the window. )run"}}},
    {"bt_AddToOutput",
     {
      {1, 1, R"run(Add Image to Output Images List)run"},
      {2, 0, R"run(Click this button. Image will be added to )run"},
      {2, 2, R"run("Output Images List")run"},
      {2, 0, R"run(.)run"}}},
    {"bt_SaveAs",
     {
      {1, 1, R"run(Save Images As...)run"},
      {2, 0, R"run(Click this button. In dialog window specify file name, set image format and click )run"},
      {2, 2, R"run("Save")run"},
      {2, 0, R"run(. )run"},
      {3, 2, R"run(Important! Encrypted images need to be saved only to BMP, TIFF, PNG!)run"}}},
    {"bt_CopyFromOutputPalette",
     {
      {1, 1, R"run(Copy Selected Image)run"},
      {2, 0, R"run(Click this button to Copy selected image from the )run"},
      {2, 2, R"run("Output Images List" )run"},
      {2, 0, R"run(to Clipboard.)run"}}},
    {"bt_DeleteOutputImages",
     {
      {1, 1, R"run(Remove Selected Image(s))run"},
      {2, 0, R"run(Click this button to remove selected image(s) from the )run"},
      {2, 2, R"run("Output Images List")run"},
      {2, 0, R"run(.)run"}}},
    {"ThumbnailList2",
     {
      {1, 1, R"run(Output Images List)run"},
      {2, 0, R"run(Contains images for saving to the file. )run"},
      {2, 0, R"run(Click  )run"},
      {2, 2, R"run("Add Image to Output Image List" )run"},
      {2, 0, R"run(button. Image will be added to )run"},
      {2, 2, R"run("Output Images List")run"},
      {2, 0, R"run(.)run"}}},
  };
  return table;
}

}  // namespace

const std::vector<HelpText>& AllHelpTexts() { return Table(); }

// front() is the default text, which the table keeps first. The table is never empty because its
// literal has entries.
const HelpText& DefaultHelpText() { return Table().front(); }

// The comparison is exact and case-sensitive, and the first match wins, so a second entry with the
// same name would never be returned.
const HelpText* HelpTextFor(std::string_view control) {
  // Without this check, an empty name would match the default entry. The caller gets nullptr
  // instead and chooses itself what to show.
  if (control.empty()) return nullptr;
  for (const HelpText& text : Table()) {
    if (text.control == control) return &text;
  }
  return nullptr;
}

}  // namespace quorrel
