// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/tests/Support.h"

namespace {

using comtest::RecordingDispatch;
using comtest::RefCount;

// Exercises com::ConnectionPoint through Source, a small container that owns one point, with
// RecordingDispatch objects as the sinks. Advise hands out a cookie and takes a reference on the
// sink, Unadvise gives that reference back, and the container detaches its point when it dies. The
// tests follow this mostly by comparing the sink's reference count before and after. Clients may
// keep a point longer than its container, so the order of destruction matters as well.
constexpr IID kEvents{0x3355C4E2, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// A container with one point, as an object that raises events has.
class Source final : public com::Object<Source, IConnectionPointContainer> {
 public:
  // The source owns the point, and the point must not own the source in return: such a cycle would
  // keep both alive for good.
  Source() : point_(com::ConnectionPoint::Make(this, kEvents)) {}
  // A client may still hold the point at this time. Without Detach the point would go on pointing
  // at a destroyed container and keep its sinks referenced.
  ~Source() override { point_->Detach(); }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    // The result is already null here, so a caller that ignores the error finds no stale pointer.
    if (riid != kEvents) return CONNECT_E_NOCONNECTION;
    *point = point_.get();
    // The returned pointer carries a reference of its own, which the caller has to release.
    point_->AddRef();
    return S_OK;
  }
  com::ConnectionPoint& point() { return *point_; }

 private:
  com::ComPtr<com::ConnectionPoint> point_;
};

// Answers only IUnknown: no events can reach it.
class Deaf final : public com::Object<Deaf, IPersist> {
 public:
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
};

class ConnectionPointTest : public comtest::BalancedTest {};

TEST_F(ConnectionPointTest, AdviseHoldsTheSinkUntilUnadvise) {
  auto source = Source::Make();
  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(source->FindConnectionPoint(kEvents, point.put()), S_OK);
  auto sink = RecordingDispatch::Make();
  ULONG base = RefCount(sink.get());

  DWORD first = 0, second = 0;
  ASSERT_EQ(point->Advise(sink.get(), &first), S_OK);
  // The same sink twice makes two connections, each with its own cookie and reference, hence base
  // + 2; ending one leaves the other in place.
  ASSERT_EQ(point->Advise(sink.get(), &second), S_OK);
  EXPECT_EQ(first, 1u);
  EXPECT_NE(first, second);
  EXPECT_EQ(RefCount(sink.get()), base + 2);
  EXPECT_EQ(source->point().Sinks().size(), 2u);

  EXPECT_EQ(point->Unadvise(first), S_OK);
  // A cookie is good for one Unadvise; using it again must not release a second reference.
  EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(RefCount(sink.get()), base + 1);
  EXPECT_EQ(point->Unadvise(second), S_OK);
  EXPECT_EQ(RefCount(sink.get()), base);
  EXPECT_FALSE(source->point().HasSinks());
}

TEST_F(ConnectionPointTest, RefusesSinksThatCannotTakeEvents) {
  auto source = Source::Make();
  auto deaf = Deaf::Make();
  // Starts at 99 so that the 0 checked below can only come from Advise, which clears the cookie
  // when it refuses a sink.
  DWORD cookie = 99;
  EXPECT_EQ(source->point().Advise(deaf.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(source->point().Advise(nullptr, &cookie), E_POINTER);
  auto sink = RecordingDispatch::Make();
  EXPECT_EQ(source->point().Advise(sink.get(), nullptr), E_POINTER);
  // Only the test's own reference is left: the refused Advise kept none.
  EXPECT_EQ(RefCount(sink.get()), 1u);
  EXPECT_FALSE(source->point().HasSinks());
}

TEST_F(ConnectionPointTest, NamesItsInterfaceAndContainer) {
  auto source = Source::Make();
  IID iid{};
  ASSERT_EQ(source->point().GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kEvents);
  EXPECT_EQ(source->point().GetConnectionInterface(nullptr), E_POINTER);
  com::ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(source->point().GetConnectionPointContainer(container.put()), S_OK);
  EXPECT_EQ(container.get(), static_cast<IConnectionPointContainer*>(source.get()));
  com::ComPtr<IConnectionPoint> other;
  EXPECT_EQ(source->FindConnectionPoint(IDispatch::iid, other.put()), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, ASinkMayUnadviseDuringTheEvent) {
  auto source = Source::Make();
  auto sink = RecordingDispatch::Make();
  DWORD cookie = 0;
  ASSERT_EQ(source->point().Advise(sink.get(), &cookie), S_OK);
  // The copy keeps the sink alive while the list itself changes.
  for (const com::ComPtr<IDispatch>& each : source->point().Sinks()) {
    // On the point's own list the sink is gone from here on, yet the call below must still reach
    // it through the copy.
    EXPECT_EQ(source->point().Unadvise(cookie), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(each->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  }
  EXPECT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(RefCount(sink.get()), 1u);
}

TEST_F(ConnectionPointTest, DetachReleasesEverySinkAndTheContainer) {
  auto sink = RecordingDispatch::Make();
  com::ComPtr<IConnectionPoint> kept;
  {
    // The inner scope ends the source's life while kept still holds the point, which also proves
    // that the point holds no reference on its container.
    auto source = Source::Make();
    DWORD cookie = 0;
    ASSERT_EQ(source->point().Advise(sink.get(), &cookie), S_OK);
    ASSERT_EQ(source->FindConnectionPoint(kEvents, kept.put()), S_OK);
  }
  // The source is gone; the point we kept must not reach it.
  EXPECT_EQ(RefCount(sink.get()), 1u);
  com::ComPtr<IConnectionPointContainer> container;
  // A detached point has no container to name, so it reports an error and leaves the result null.
  EXPECT_EQ(kept->GetConnectionPointContainer(container.put()), E_UNEXPECTED);
  EXPECT_FALSE(container);
}

}  // namespace
