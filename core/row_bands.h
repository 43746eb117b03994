#ifndef QUORREL_CORE_ROW_BANDS_H_
#define QUORREL_CORE_ROW_BANDS_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/image_buffer.h"

namespace quorrel {

// The percentage after row `row` of `height`: the quotient in extended
// precision, then times 100, then truncated, so that rounding matches the
// established values exactly (3 rows give 0, 33, 66).
inline int RowProgressPercent(int64_t row, int64_t height) {
  const long double quotient = static_cast<long double>(row) / static_cast<long double>(height);
  return static_cast<int>(quotient * 100);
}

// Rows are handed to threads in bands of about this many bytes, small
// enough to balance the threads and to report progress often.
inline constexpr int64_t kRowBandBytes = 64 * 1024;

// Nothing to hold around a worker thread's run.
struct NothingAroundWorker {};

// Transforms every row of `buffer` (`row_bytes` > 0 bytes each, every row
// staying put in memory) on up to `threads` threads. Workers and the
// calling thread take bands of rows from a shared counter; row addresses
// are fetched up front on this thread, so that workers never call into the
// buffer.
//
// `make_worker(i)` gives the row work of worker i, called for every worker
// on this thread before any starts; `own_work` is this thread's. Row work
// is called as work(row_address, row_index). Each worker thread holds a
// default-made `AroundWorker` for its whole run.
//
// Only the calling thread reports progress: after each band of its own it
// calls `report_row(r)` for every row up to the first band still in work,
// so the handler sees the same calls in the same order as on one thread.
// If the handler throws, the workers stop taking rows before they are
// joined.
template <typename AroundWorker = NothingAroundWorker, typename MakeWorker, typename OwnWork,
          typename ReportRow>
void TransformRowBands(ImageBuffer& buffer, int64_t row_bytes, int threads,
                       MakeWorker&& make_worker, OwnWork&& own_work, ReportRow&& report_row) {
  const int32_t height = buffer.Height();
  std::vector<uint8_t*> rows(static_cast<size_t>(height));
  for (int32_t r = 0; r < height; ++r) rows[static_cast<size_t>(r)] = buffer.Scanline(r);
  const int32_t band_rows =
      static_cast<int32_t>(std::clamp<int64_t>(kRowBandBytes / row_bytes, 1, height));
  const int32_t bands = (height + band_rows - 1) / band_rows;
  std::vector<std::atomic<bool>> band_done(static_cast<size_t>(bands));
  std::atomic<int32_t> next_band{0};
  std::atomic<bool> stop{false};
  int32_t reported_rows = 0;  // touched by the calling thread only

  auto report_finished_rows = [&] {
    while (reported_rows < height) {
      const size_t band = static_cast<size_t>(reported_rows / band_rows);
      if (!band_done[band].load(std::memory_order_acquire)) return;
      report_row(reported_rows++);
    }
  };
  auto work_bands = [&](auto& work, bool calling_thread) {
    while (!stop.load(std::memory_order_relaxed)) {
      const int32_t band = next_band.fetch_add(1, std::memory_order_relaxed);
      if (band >= bands) break;
      const int32_t first = band * band_rows;
      const int32_t end = std::min(first + band_rows, height);
      for (int32_t r = first; r < end; ++r) work(rows[static_cast<size_t>(r)], r);
      band_done[static_cast<size_t>(band)].store(true, std::memory_order_release);
      if (calling_thread) report_finished_rows();
    }
  };

  const int workers = std::min(threads - 1, bands - 1);
  using WorkerWork = std::decay_t<std::invoke_result_t<MakeWorker&, int>>;
  std::vector<WorkerWork> worker_work;
  worker_work.reserve(static_cast<size_t>(std::max(workers, 0)));
  for (int i = 0; i < workers; ++i) worker_work.push_back(make_worker(i));
  {
    std::vector<std::jthread> pool;
    // Declared after the pool, so it is destroyed first.
    struct StopOnExit {
      std::atomic<bool>& stop;
      ~StopOnExit() { stop.store(true); }
    } stop_on_exit{stop};
    pool.reserve(static_cast<size_t>(std::max(workers, 0)));
    try {
      for (int i = 0; i < workers; ++i) {
        WorkerWork* work = &worker_work[static_cast<size_t>(i)];
        pool.emplace_back([&work_bands, work] {
          [[maybe_unused]] AroundWorker around;
          work_bands(*work, false);
        });
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones running and this thread
      // still take every band.
    }
    work_bands(own_work, true);
  }
  report_finished_rows();
}

}  // namespace quorrel

#endif  // QUORREL_CORE_ROW_BANDS_H_
