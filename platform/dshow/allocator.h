/*
 * Declares the sample and memory allocator pair. A sample borrows its buffer from the allocator,
 * which owns buffers and samples in parallel vectors and guards its state with one mutex and a
 * condition variable that blocked GetBuffer calls wait on.
 */
#pragma once
// Media samples over buffers from a memory allocator. A sample goes back to
// its allocator's free list when its last reference is released.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/interfaces.h"

namespace vordic {

class CMemAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(CMemAllocator* allocator, std::uint8_t* buffer, std::int32_t size);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetPointer(std::uint8_t** buffer) override;
  std::int32_t GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(bool sync) override;
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(bool discontinuity) override;
  std::int32_t GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(std::int32_t length) override;

  // Clears times and flags for the next use.
  void Reset();

 private:
  // Not a counted reference: the allocator owns this sample through samples_.
  CMemAllocator* allocator_;
  // Points into a buffer held in the allocator's buffers_.
  std::uint8_t* buffer_;
  std::int32_t size_;
  // Kept between 0 and size_ by SetActualDataLength; Reset restores it to size_.
  std::int32_t actual_;
  // Zero while on the free list; GetBuffer raises it to one.
  std::atomic<long> refs_{0};
  bool hasTimes_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  bool sync_ = false, discontinuity_ = false;
};

// Never aggregated: its IUnknown methods go straight to the non-delegating ones.
class CMemAllocator : public IMemAllocator, public CUnknown {
 public:
  CMemAllocator();
  ~CMemAllocator() override;
  HRESULT QueryInterface(REFIID iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  ULONG AddRef() override { return NonDelegatingAddRef(); }
  ULONG Release() override { return NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample) override;

  // Called by a sample whose last reference went.
  void ReturnSample(CMediaSample* sample);

 private:
  // Guards props_, committed_ and all three vectors.
  std::mutex mutex_;
  std::condition_variable freed_;
  ALLOCATOR_PROPERTIES props_;
  bool committed_ = false;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  std::vector<std::unique_ptr<CMediaSample>> samples_;
  // Non-owning pointers into samples_; equal sizes mean no sample is out.
  std::vector<CMediaSample*> free_;
};

}  // namespace vordic
