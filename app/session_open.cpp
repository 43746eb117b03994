// Open Image in steps, so that a window can read a file on a worker thread
// while it goes on drawing the lists that the reading does not touch.
#include <utility>
#include <vector>

#include "app/captions.h"
#include "app/path_naming.h"
#include "app/session.h"
#include "imageio/multi_image_io.h"

namespace quorrel {

namespace {

constexpr char kLoadingStatus[] = "Loading Images...";

}  // namespace

OpenRequest Session::BeginOpenImage(const std::string& path) {
  cancel_requested_ = false;
  SetStatus(kLoadingStatus);
  // The bar runs from 0 to 100 with the loader's per-page percentages.
  ProgressBarState bar = progress_;
  bar.minimum = 0;
  bar.maximum = 100;
  bar.position = 0;
  bar.visible = true;
  SetProgress(bar);
  OpenRequest request;
  request.path = path;
  const int count = input_list_.ItemCount();
  if (count > 0) request.last_record = input_list_.Item(count - 1).params;
  return request;
}

ReadPictures Session::ReadImageFile(const OpenRequest& request) {
  ReadPictures read;
  read.path = request.path;
  read.list = std::make_unique<ThumbnailList>();
  ThumbnailList& list = *read.list;
  // A first item with the input list's last record, so that the new records
  // take its write options as they would at the end of the input list.
  const bool seeded = request.last_record.has_value();
  if (seeded) {
    list.InsertItem(0);
    list.Item(0).params = *request.last_record;
  }
  list.ClearSelection();
  MultiImageIO& loader = list.MultiImage();
  loader.on_progress = [this, &loader](int percentage) {
    ProgressBarState bar = progress_;
    bar.position = percentage;
    SetProgress(bar);
    // The loader stops before its next page.
    if (cancel_requested_) loader.SetAborted(true);
  };
  try {
    loader.AddFramesFromFile(request.path);
  } catch (...) {
    loader.on_progress = nullptr;
    throw;
  }
  loader.on_progress = nullptr;
  if (seeded) list.DeleteItem(0);
  read.outcome.item_count = list.ItemCount();
  read.outcome.aborted = loader.Aborted();
  read.outcome.placeholders = loader.PlaceholderCount();
  if (read.outcome.aborted) read.outcome.reason = loader.FailureReason();
  read.outcome.cancelled = cancel_requested_;
  return read;
}

LoadOutcome Session::FinishOpenImage(ReadPictures read) {
  LoadOutcome outcome = read.outcome;
  outcome.first_item = input_list_.ItemCount();
  // A cancel that came after the last page still keeps the pictures out.
  outcome.cancelled = outcome.cancelled || cancel_requested_;
  if (outcome.cancelled) {
    outcome.item_count = 0;
    return outcome;
  }
  std::vector<std::string> names;
  names.reserve(input_list_.ItemCount());
  for (int i = 0; i < input_list_.ItemCount(); ++i) names.push_back(input_list_.TopCaption(i).text);

  if (read.list != nullptr) {
    // The new pictures go at the end, as with no current item.
    input_list_.ClearSelection();
    input_list_.TakeItemsFrom(*read.list);
    const std::string file_name = FileNameOf(read.path);
    if (outcome.item_count >= 2) {
      for (int k = 1; k <= outcome.item_count; ++k) names.push_back(FrameName(file_name, k));
    } else {
      names.push_back(file_name);
    }
  }

  input_list_.SetShowCaptions(true);
  CaptionInputItems(names);
  input_list_.SelectLastItem();
  ShowCurrentInputItem();
  return outcome;
}

void Session::EndOpenImage() {
  ProgressBarState hidden = progress_;
  hidden.visible = false;
  hidden.position = 0;
  SetProgress(hidden);
  SetStatus(std::string());
}

}  // namespace quorrel
