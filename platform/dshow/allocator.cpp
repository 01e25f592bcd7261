/*
 * Runs a fixed pool of media samples over buffers the allocator owns. SetProperties fixes count
 * and size while decommitted, and Commit builds the pool. GetBuffer hands out a free sample and
 * blocks while none is free, and a sample's last Release puts it back through ReturnSample. Each
 * sample out holds one allocator reference, so the allocator outlives its outstanding samples;
 * Decommit wakes blocked callers but keeps the buffers.
 */
#include "platform/dshow/allocator.h"

#include <new>

namespace vordic {

CMediaSample::CMediaSample(CMemAllocator* allocator, std::uint8_t* buffer, std::int32_t size)
    : allocator_(allocator), buffer_(buffer), size_(size), actual_(size) {}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) return GetInterface(this, out);
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CMediaSample::Release() {
  const long left = refs_.fetch_sub(1) - 1;
  // At zero the sample is not destroyed but rejoins its allocator's free list; nothing of this
  // object is touched after that call.
  if (left == 0) allocator_->ReturnSample(this);
  return static_cast<ULONG>(left);
}

HRESULT CMediaSample::GetPointer(std::uint8_t** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!hasTimes_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  *stop = stop_;
  return S_OK;
}

HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  // A null start clears the times, so GetTime then reports VFW_E_SAMPLE_TIME_NOT_SET; a null stop
  // takes the start value.
  hasTimes_ = start != nullptr;
  start_ = start ? *start : 0;
  stop_ = stop ? *stop : start_;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(bool sync) {
  sync_ = sync;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(bool discontinuity) {
  discontinuity_ = discontinuity;
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(std::int32_t length) {
  // The valid range is 0 through the buffer size, both ends included.
  if (length < 0 || length > size_) return E_INVALIDARG;
  actual_ = length;
  return S_OK;
}

void CMediaSample::Reset() {
  hasTimes_ = sync_ = discontinuity_ = false;
  start_ = stop_ = 0;
  actual_ = size_;
}

CMemAllocator::CMemAllocator() : CUnknown("memory allocator", nullptr) {}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (committed_) return VFW_E_WRONG_STATE;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0) return E_INVALIDARG;
  props_ = *request;
  // Alignment and prefix are fixed at 1 and 0 whatever was asked, and the caller learns this
  // through actual.
  props_.cbAlign = 1;
  props_.cbPrefix = 0;
  *actual = props_;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(mutex_);
  *props = props_;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard lock(mutex_);
  if (committed_) return S_OK;
  if (props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  // Buffers are made once and kept across stops; a changed size makes them anew.
  if (samples_.size() != static_cast<std::size_t>(props_.cBuffers) ||
      (!samples_.empty() && samples_[0]->GetSize() != props_.cbBuffer)) {
    // Rebuilding is refused while any sample is out, which shows as a free list shorter than the
    // pool.
    if (free_.size() != samples_.size()) return VFW_E_WRONG_STATE;
    samples_.clear();
    buffers_.clear();
    free_.clear();
    // Example: 4 buffers of 1024 bytes give four zero-filled buffers and four free samples; a
    // failed allocation empties everything and leaves the allocator decommitted.
    for (int i = 0; i < props_.cBuffers; ++i) {
      std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[props_.cbBuffer]());
      if (!buffer) {
        samples_.clear();
        buffers_.clear();
        free_.clear();
        return E_OUTOFMEMORY;
      }
      samples_.push_back(std::make_unique<CMediaSample>(this, buffer.get(), props_.cbBuffer));
      free_.push_back(samples_.back().get());
      // The sample keeps the raw pointer taken before the move; moving the unique_ptr keeps the
      // same storage.
      buffers_.push_back(std::move(buffer));
    }
  }
  committed_ = true;
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  {
    std::lock_guard lock(mutex_);
    committed_ = false;
  }
  // Wakes every blocked GetBuffer so each returns VFW_E_NOT_COMMITTED.
  freed_.notify_all();
  return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !committed_ || !free_.empty(); });
  if (!committed_) return VFW_E_NOT_COMMITTED;
  // Samples leave from the back, so the most recently returned one is reused first.
  CMediaSample* s = free_.back();
  free_.pop_back();
  s->Reset();
  s->AddRef();
  // Each sample out keeps the allocator alive.
  NonDelegatingAddRef();
  *sample = s;
  return S_OK;
}

void CMemAllocator::ReturnSample(CMediaSample* sample) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(sample);
  }
  // Notified after the lock is released; the allocator reference goes last because dropping it may
  // destroy the allocator and its samples.
  freed_.notify_one();
  NonDelegatingRelease();
}

}  // namespace vordic
