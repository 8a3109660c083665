// SPDX-License-Identifier: MIT
#pragma once
// Small fakes and guards shared by the runtime's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/Object.h"
#include "platform/com/Variant.h"

namespace comtest {

// The reference count of p, read without changing it.
template <class T>
ULONG RefCount(T* p) {
  p->AddRef();
  return p->Release();
}

// How many descriptors the process holds open, for tests that prove the
// runtime closes its own.
inline int OpenDescriptors() {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// Every test that makes objects derives from this: it fails a test that
// leaves one alive.
class BalancedTest : public ::testing::Test {
 protected:
  void SetUp() override { start_ = com::LiveObjectCount(); }
  void TearDown() override { EXPECT_EQ(com::LiveObjectCount(), start_) << "objects left alive"; }

 private:
  long start_ = 0;
};

// Ends the process when a test outlives its limit, so that a hang shows as
// a failure instead of stalling the run.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(20))
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s hung for %llds\n",
                         ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A dispatch object that records what Invoke receives and answers as told.
class RecordingDispatch final : public com::Object<RecordingDispatch, IDispatch> {
 public:
  struct Call {
    DISPID member;
    WORD flags;
    std::vector<VARTYPE> argTypes;  // rgvarg order, last argument first
    std::vector<DISPID> named;
    std::vector<LONG> argValues;  // VT_I4 and VT_I2 arguments, others 0
  };

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    Call call{member, flags, {}, {}, {}};
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& a = params->rgvarg[i];
      call.argTypes.push_back(a.vt);
      call.argValues.push_back(a.vt == VT_I4 ? a.lVal : a.vt == VT_I2 ? a.iVal : 0);
      if (a.vt == (VT_I4 | VT_BYREF)) *a.plVal = writeBack;
    }
    for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
    calls.push_back(call);
    if (failWith != S_OK) {
      if (argErr) *argErr = badArg;
      if (failWith == DISP_E_EXCEPTION && excepInfo) {
        excepInfo->scode = E_FAIL;
        if (deferred) {
          excepInfo->pfnDeferredFillIn = &FillIn;
        } else {
          FillIn(excepInfo);
        }
      }
      return failWith;
    }
    if (result) {
      *result = com::MakeVariantI4(answer);
    }
    return S_OK;
  }

  static HRESULT FillIn(EXCEPINFO* info) {
    info->bstrSource = SysAllocString(u"Recorder");
    info->bstrDescription = SysAllocString(u"Told to fail");
    info->bstrHelpFile = SysAllocString(u"help.txt");
    return S_OK;
  }

  std::vector<Call> calls;
  HRESULT failWith = S_OK;
  bool deferred = false;
  UINT badArg = 0;
  LONG answer = 7;
  LONG writeBack = 0;
};

}  // namespace comtest
