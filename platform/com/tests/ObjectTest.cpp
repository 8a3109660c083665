// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "platform/com/tests/Support.h"

namespace {

using comtest::RefCount;

// Checks the COM object base, the smart pointer and the class factory through a stub class whose
// methods mostly answer E_NOTIMPL, because identity and lifetime are what is tested. Make yields
// an object with one reference; the tests then take and drop references by QueryInterface, ComPtr
// operations or CreateInstance and compare the count at each step. The factory tests also follow
// the module-wide count behind ModuleCanUnloadNow, to which factories, objects and server locks
// add.
class Stream final : public com::Object<Stream, IStream, IPersistStreamInit> {
 public:
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT InitNew() override { return S_OK; }

 private:
  // Lives exactly as long as the object, so that ModuleCanUnloadNow can answer S_FALSE while an
  // instance exists, even once its factory is gone.
  com::ModuleReference module_;
};

class ObjectTest : public comtest::BalancedTest {};

TEST_F(ObjectTest, AnswersItsInterfacesTheirBasesAndIUnknown) {
  auto object = Stream::Make();
  IUnknown* identity = nullptr;
  // IUnknown is the one interface whose pointer must be the same however it is asked for, so this
  // first answer is the yardstick for the loop.
  ASSERT_EQ(object->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&identity)), S_OK);
  struct Case {
    const char* name;
    const IID& iid;
    void* expected;
  };
  // The class has two interface bases, so its pointers can differ in address. The static_casts
  // give the address each answer must have; a pointer to the wrong base would call through the
  // wrong table.
  const Case cases[] = {
      {"IStream", IStream::iid, static_cast<IStream*>(object.get())},
      {"ISequentialStream", ISequentialStream::iid, static_cast<ISequentialStream*>(object.get())},
      {"IPersistStreamInit", IPersistStreamInit::iid, static_cast<IPersistStreamInit*>(object.get())},
      {"IPersist", IPersist::iid, static_cast<IPersist*>(object.get())},
      {"IUnknown", IUnknown::iid, identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* got = nullptr;
    ASSERT_EQ(object->QueryInterface(c.iid, &got), S_OK);
    EXPECT_EQ(got, c.expected);
    // Every interface leads back to the same identity.
    IUnknown* back = nullptr;
    static_cast<IUnknown*>(got)->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&back));
    EXPECT_EQ(back, identity);
    back->Release();
    // Each successful QueryInterface added a reference; without these releases the final count
    // would not be 1.
    static_cast<IUnknown*>(got)->Release();
  }
  identity->Release();
  EXPECT_EQ(RefCount(object.get()), 1u);
}

TEST_F(ObjectTest, RefusesOtherInterfacesAndNullOut) {
  auto object = Stream::Make();
  // Starts as a non-null value, so that finding nullptr afterwards proves the refused call cleared
  // it.
  void* got = &got;
  EXPECT_EQ(object->QueryInterface(IDispatch::iid, &got), E_NOINTERFACE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(object->QueryInterface(IUnknown::iid, nullptr), E_POINTER);
  EXPECT_FALSE(object.try_query<IClassFactory>());
  EXPECT_THROW(object.query<IDispatch>(), com::HResultError);
  EXPECT_EQ(RefCount(object.get()), 1u);
}

TEST_F(ObjectTest, ComPtrBalancesEveryReference) {
  auto object = Stream::Make();
  {
    com::ComPtr<Stream> copy = object;
    EXPECT_EQ(RefCount(object.get()), 2u);
    // Moving hands the reference over: copy ends up empty and the count stays at 2.
    com::ComPtr<Stream> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(RefCount(object.get()), 2u);
    moved = object;  // self-same object: no change
    EXPECT_EQ(RefCount(object.get()), 2u);
    com::ComPtr<IStream> stream = object.query<IStream>();
    EXPECT_EQ(RefCount(object.get()), 3u);
    IStream* out = nullptr;
    // CopyTo adds a reference for the raw pointer and attach takes that one over without adding
    // another. The holders are then object, moved, stream and adopted: 4.
    ASSERT_EQ(stream.CopyTo(&out), S_OK);
    com::ComPtr<IStream> adopted;
    adopted.attach(out);
    EXPECT_EQ(RefCount(object.get()), 4u);
    *stream.put() = nullptr;  // put() released the old reference
    EXPECT_EQ(RefCount(object.get()), 3u);
  }
  EXPECT_EQ(RefCount(object.get()), 1u);
  EXPECT_EQ(object.CopyTo(nullptr), E_POINTER);
}

TEST_F(ObjectTest, LiveCountFollowsCreationAndRelease) {
  const long before = com::LiveObjectCount();
  auto a = Stream::Make();
  auto b = Stream::Make();
  EXPECT_EQ(com::LiveObjectCount(), before + 2);
  a.reset();
  EXPECT_EQ(com::LiveObjectCount(), before + 1);
  // query adds a reference and detach gives it up without releasing, so raw owns it and must be
  // released by hand.
  IStream* raw = b.query<IStream>().detach();
  b.reset();
  EXPECT_EQ(com::LiveObjectCount(), before + 1);  // raw still holds it
  raw->Release();
  EXPECT_EQ(com::LiveObjectCount(), before);
}

class ClassFactoryTest : public comtest::BalancedTest {};

TEST_F(ClassFactoryTest, MakesObjectsAndKeepsTheModuleWhileTheyLive) {
  // The count is module-wide, so the later answers mean something only if nothing is alive at the
  // start.
  ASSERT_EQ(com::ModuleCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(com::ServeClassObject<Stream>(IClassFactory::iid, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);  // the factory counts

  IPersist* persist = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IPersist::iid, reinterpret_cast<void**>(&persist)), S_OK);
  // The factory goes first, which leaves the created object alone to hold the module.
  factory->Release();
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);  // the object counts
  persist->Release();
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, RefusesAggregationUnknownInterfacesAndNull) {
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::ServeClassObject<Stream>(IClassFactory::iid, factory.put_void()), S_OK);
  // A real object serves as the outer one, since any non-null outer must be refused before an
  // instance is made.
  auto outer = Stream::Make();
  void* got = &got;
  EXPECT_EQ(factory->CreateInstance(static_cast<IStream*>(outer.get()), IUnknown::iid, &got), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(got, nullptr);
  got = &got;
  EXPECT_EQ(factory->CreateInstance(nullptr, IDispatch::iid, &got), E_NOINTERFACE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, nullptr), E_POINTER);
  EXPECT_EQ(com::ServeClassObject<Stream>(IDispatch::iid, &got), E_NOINTERFACE);
  EXPECT_EQ(com::ServeClassObject<Stream>(IClassFactory::iid, nullptr), E_POINTER);
}

TEST_F(ClassFactoryTest, LocksOutliveTheFactoryAndDoNotGoBelowZero) {
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::ServeClassObject<Stream>(IClassFactory::iid, factory.put_void()), S_OK);
  // No lock is held yet, so an unlock is refused instead of taking the count below zero.
  EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);
  ASSERT_EQ(com::ServeClassObject<Stream>(IClassFactory::iid, factory.put_void()), S_OK);
  // A second factory undoes the lock taken through the first: locks belong to the module, not to
  // the factory object.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_OK);
}

}  // namespace
