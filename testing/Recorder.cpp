// SPDX-License-Identifier: MIT
// The one recorder of the process: the calls in order, the slots, and the
// failures a test chose.
#include "testing/RecordingControl.h"

#include <stdexcept>

namespace recording {

Recorder& Recorder::Get() {
  static Recorder recorder;
  return recorder;
}

Instance& Recorder::GetInstance(int n) {
  if (n < 1) throw std::out_of_range("recording control instances count from 1");
  // Indexing the map inserts an empty pointer for a new number, so the null test below is what
  // marks first use. Later calls get the same object until Reset.
  auto& slot = instances_[n];
  if (!slot) slot = std::make_shared<Instance>(n);
  return *slot;
}

std::shared_ptr<Instance> Recorder::Slot(int n) {
  // Called for its effects: it rejects numbers below 1 and fills the entry, so the lookup below
  // can't insert a null one.
  GetInstance(n);
  return instances_[n];
}

std::vector<Call> Recorder::Invokes() const { return InvokesSince(0); }

std::vector<Call> Recorder::InvokesSince(std::size_t mark) const {
  std::vector<Call> out;
  for (std::size_t i = mark; i < calls_.size(); ++i)
    if (calls_[i].kind == Kind::Invoke) out.push_back(calls_[i]);
  return out;
}

void Recorder::FailInvoke(int ordinal, Failure failure) { byOrdinal_[ordinal] = std::move(failure); }

void Recorder::FailMatching(int instance, DISPID id, WORD flags, int occurrence, Failure failure) {
  byMatch_.push_back({instance, id, flags, occurrence, std::move(failure)});
}

void Recorder::ClearFailures() {
  byOrdinal_.clear();
  byMatch_.clear();
}

void Recorder::Reset() {
  calls_.clear();
  instances_.clear();
  ClearFailures();
  created_ = 0;
  invokes_ = 0;
}

int Recorder::NoteCreated() { return ++created_; }

const Call& Recorder::Record(Call call) {
  // The number is the index plus one, which lets SetResult find the call again: the first call
  // gets 1 and sits at index 0.
  call.seq = static_cast<int>(calls_.size()) + 1;
  if (call.kind == Kind::Invoke) call.ordinal = ++invokes_;
  calls_.push_back(std::move(call));
  return calls_.back();
}

void Recorder::SetResult(int seq, HRESULT hr) { calls_.at(static_cast<std::size_t>(seq - 1)).hr = hr; }

std::optional<Failure> Recorder::TakeFailure(const Call& invoke) {
  if (auto it = byOrdinal_.find(invoke.ordinal); it != byOrdinal_.end()) {
    Failure f = std::move(it->second);
    byOrdinal_.erase(it);
    return f;
  }
  for (auto it = byMatch_.begin(); it != byMatch_.end(); ++it) {
    if (it->instance != invoke.instance || it->id != invoke.dispid || it->flags != invoke.flags) continue;
    // Counts down on matching Invokes alone. With an occurrence of 3, the first two matches leave
    // 2 and 1 and pass, and the third reaches 0 and takes the failure. Erasing the entry makes it
    // fire once.
    if (--it->remaining > 0) continue;
    Failure f = std::move(it->failure);
    byMatch_.erase(it);
    return f;
  }
  return std::nullopt;
}

}  // namespace recording
