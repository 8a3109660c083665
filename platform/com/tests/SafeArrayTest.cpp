// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

// Exercises one-dimensional SAFEARRAY functions and the com wrappers that own, store and lock such
// arrays. Tables of cases feed the parameterized tests, and the plain tests walk through one
// sequence of calls each. Most arrays sit in an Array, whose deleter expects the destroy to
// succeed, so a lock left behind fails the test that left it. Tests that expect a destroy to be
// refused hold a raw pointer instead and destroy it themselves at the end.
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
constexpr LONG kLongMin = std::numeric_limits<LONG>::min();

// unique_ptr calls this for non-null pointers only. An access declared after its Array is
// destroyed before it, so its lock is gone by the time this runs.
struct ArrayDeleter {
  void operator()(SAFEARRAY* psa) const { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Valid indexes run from lower to lower + count - 1. The same hr is expected from both the put and
// the get.
struct BoundsCase {
  const char* name;
  LONG lower;
  ULONG count;
  LONG index;
  HRESULT hr;
};

// GoogleTest prints a failing parameter through this operator, so the report shows the case name.
std::ostream& operator<<(std::ostream& os, const BoundsCase& c) { return os << c.name; }

// With lower -5 and count 3 the valid indexes are -5, -4 and -3, so -2 is refused. In the two
// "far" rows, index - lower does not fit a LONG. For lower kLongMax - 1 and index kLongMin the
// difference wraps to 2 in 32 unsigned bits, exactly the count, so a check that accepted offset 2
// would let it through.
const BoundsCase kBounds[] = {
    {"zero based inside", 0, 100, 50, S_OK},
    {"zero based first", 0, 100, 0, S_OK},
    {"zero based last", 0, 100, 99, S_OK},
    {"zero based past end", 0, 100, 100, DISP_E_BADINDEX},
    {"zero based before start", 0, 100, -1, DISP_E_BADINDEX},
    {"one based first", 1, 10, 1, S_OK},
    {"one based last", 1, 10, 10, S_OK},
    {"one based zero", 1, 10, 0, DISP_E_BADINDEX},
    {"one based past end", 1, 10, 11, DISP_E_BADINDEX},
    {"negative lower first", -5, 3, -5, S_OK},
    {"negative lower last", -5, 3, -3, S_OK},
    {"negative lower past end", -5, 3, -2, DISP_E_BADINDEX},
    {"empty", 0, 0, 0, DISP_E_BADINDEX},
    {"lowest lower bound", kLongMin, 2, kLongMin, S_OK},
    {"lowest lower bound far", kLongMin, 2, kLongMax, DISP_E_BADINDEX},
    {"highest upper bound", kLongMax - 1, 2, kLongMax, S_OK},
    {"highest upper bound far", kLongMax - 1, 2, kLongMin, DISP_E_BADINDEX},
};

class SafeArrayBoundsTest : public testing::TestWithParam<BoundsCase> {};

TEST_P(SafeArrayBoundsTest, ElementAccessIsChecked) {
  const BoundsCase& c = GetParam();
  for (VARTYPE vt : {VT_I2, VT_I4, VT_R4}) {
    SCOPED_TRACE(vt);
    Array a(SafeArrayCreateVector(vt, c.lower, c.count));
    ASSERT_NE(a, nullptr);
    LONG index = c.index;
    // Eight bytes around a four-byte value show a write past the element.
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // All four bytes differ from each other and from the 1 to 8 in the buffer, so a missing or
    // misplaced copy shows. The bytes are stored as they are for every type; VT_I2 takes just the
    // first two.
    LONG value = 0x11223344;
    EXPECT_EQ(SafeArrayPutElement(a.get(), &index, &value), c.hr);
    EXPECT_EQ(SafeArrayGetElement(a.get(), &index, buffer), c.hr);
    const unsigned size = SafeArrayGetElemsize(a.get());
    if (c.hr == S_OK) {
      EXPECT_EQ(std::memcmp(buffer, &value, size), 0);
    }
    // After a success the bytes behind the element must be unchanged: for VT_I2, buffer[2] to
    // buffer[7] still hold 3 to 8. After a refusal the check starts at 0, because a failed get
    // must not write at all.
    for (unsigned i = c.hr == S_OK ? size : 0; i < 8; ++i) EXPECT_EQ(buffer[i], i + 1) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, SafeArrayBoundsTest, testing::ValuesIn(kBounds),
                         [](const testing::TestParamInfo<BoundsCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in test
                           // names, so "one based last" becomes "one_based_last".
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST(SafeArrayTest, DescribesItself) {
  struct Case {
    VARTYPE vt;
    UINT size;
  };
  for (Case c : {Case{VT_I2, 2}, Case{VT_I4, 4}, Case{VT_R4, 4}}) {
    SCOPED_TRACE(c.vt);
    // The element count comes first and the lower bound second, which gives an upper bound of -10
    // + 100 - 1 = 89.
    SAFEARRAYBOUND bound{100, -10};
    Array a(SafeArrayCreate(c.vt, 1, &bound));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), c.size);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, -10);
    EXPECT_EQ(upper, 89);
    // Dimensions are numbered from 1, so for this array both 0 and 2 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 2, &upper), DISP_E_BADINDEX);
  }
  // An empty array is still a real array. Its upper bound lies one below its lower bound: 0 + 0 -
  // 1 = -1.
  Array empty(SafeArrayCreateVector(VT_R4, 0, 0));
  LONG upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(empty.get(), 1, &upper), S_OK);
  EXPECT_EQ(upper, -1);
}

TEST(SafeArrayTest, ElementsStartAtZero) {
  Array a(SafeArrayCreateVector(VT_R4, 0, 100));
  float* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&data)), S_OK);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(data[i], 0.0f);
  // Accessing the data locks the array, so without this call the deleter's destroy would be
  // refused.
  EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
}

TEST(SafeArrayTest, RefusesWhatItCannotHold) {
  // Both bounds are valid in themselves, so the refusals below come from the dimension count.
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_R4, 2, two), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_R4, 0, two), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_R4, 1, nullptr), nullptr);
  for (VARTYPE vt :
       {VARTYPE{VT_EMPTY}, VARTYPE{VT_BSTR}, VARTYPE{VT_VARIANT}, VARTYPE{VT_DISPATCH}, VARTYPE(VT_I4 | VT_ARRAY)})
    EXPECT_EQ(SafeArrayCreateVector(vt, 0, 4), nullptr) << vt;
  // Upper bounds that do not fit a LONG, either way.
  EXPECT_EQ(SafeArrayCreateVector(VT_I2, kLongMax, 2), nullptr);
  // With no elements the upper bound would be kLongMin - 1, so even an empty array can be out of
  // range.
  EXPECT_EQ(SafeArrayCreateVector(VT_I2, kLongMin, 0), nullptr);
  // The upper bound would be 1 + 4294967295 - 1 = 4294967295, far above kLongMax.
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 1, 0xFFFFFFFFu), nullptr);
}

TEST(SafeArrayTest, NullArgumentsAreRefused) {
  Array a(SafeArrayCreateVector(VT_I4, 0, 1));
  LONG index = 0, value = 0;
  VARTYPE vt;
  void* data;
  SAFEARRAY* out;
  EXPECT_EQ(SafeArrayGetElement(nullptr, &index, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(a.get(), nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(a.get(), &index, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(nullptr, &index, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(a.get(), nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(a.get(), &index, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(a.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(a.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayCopy(a.get(), nullptr), E_INVALIDARG);
  // Copying no array succeeds and yields no array. Since out starts uninitialized, the copy itself
  // has to write the null.
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, LockedArraysStayUntilUnlocked) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I2, 0, 3);
  ASSERT_EQ(SafeArrayLock(a), S_OK);
  void* data = nullptr;
  // This adds a second lock to the one from SafeArrayLock, so two releases are needed before the
  // array can go.
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(data, a->pvData);
  // A refused destroy must leave the array intact, since the calls below keep using it.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);  // not locked any more
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArrayTest, CopyIsDeepAndKeepsBounds) {
  Array a(SafeArrayCreateVector(VT_I4, 5, 3));
  // Indexes include the lower bound, so elements 5, 6 and 7 receive 50, 60 and 70.
  for (LONG i = 5; i < 8; ++i) {
    LONG v = i * 10;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, &v), S_OK);
  }
  SAFEARRAY* raw = nullptr;
  ASSERT_EQ(SafeArrayCopy(a.get(), &raw), S_OK);
  // Taking ownership at once means that a failing ASSERT below, which returns early, still
  // destroys the copy.
  Array copy(raw);
  ASSERT_NE(copy->pvData, a->pvData);
  LONG lower = 0;
  EXPECT_EQ(SafeArrayGetLBound(copy.get(), 1, &lower), S_OK);
  EXPECT_EQ(lower, 5);
  // Element 6 of the source turns from 60 to -1 after the copy was made; the copy must still read
  // 60.
  LONG index = 6, v = 0, changed = -1;
  ASSERT_EQ(SafeArrayPutElement(a.get(), &index, &changed), S_OK);
  ASSERT_EQ(SafeArrayGetElement(copy.get(), &index, &v), S_OK);
  EXPECT_EQ(v, 60);
}

TEST(SafeArrayTest, AVariantOwnsItsArray) {
  // Overwriting and clearing a variant destroy the array it held; the
  // sanitizer build reports a leak otherwise.
  com::unique_variant v;
  v->vt = VT_ARRAY | VT_R4;
  v->parray = SafeArrayCreateVector(VT_R4, 0, 100);
  *v.put() = com::MakeVariantI4(3);
  EXPECT_EQ(v->vt, VT_I4);
  // The variant holds a plain integer here, which owns nothing, so its fields can be overwritten
  // directly.
  v->vt = VT_ARRAY | VT_I2;
  v->parray = SafeArrayCreateVector(VT_I2, 0, 10);
  EXPECT_EQ(VariantClear(v.get()), S_OK);
  EXPECT_EQ(v->vt, VT_EMPTY);
}

// The owner holds an array from its creation until a variant takes it. The
// sanitizer build reports the array's leak, or its second destroy, where
// the owner fails to destroy it or to let go of it.
void FailBetweenCreateAndStore(com::unique_variant& stored) {
  com::unique_safearray array(SafeArrayCreateVector(VT_R4, 0, 100));
  ASSERT_NE(array, nullptr);
  // This always throws, so the store below is never reached and unwinding runs the destructor of
  // the owner, which still holds the array.
  com::ThrowIfFailed(E_OUTOFMEMORY);
  *stored.put() = com::MakeVariantArray(std::move(array));
}

TEST(SafeArrayOwnerTest, AFailureBeforeTheStoreDestroysTheArray) {
  com::unique_variant stored;
  EXPECT_THROW(FailBetweenCreateAndStore(stored), com::HResultError);
  EXPECT_EQ(stored->vt, VT_EMPTY);
}

TEST(SafeArrayOwnerTest, NoArrayMakesAnEmptyVariant) { EXPECT_EQ(com::MakeVariantArray(nullptr).vt, VT_EMPTY); }

class SafeArrayReleaseTest : public testing::TestWithParam<VARTYPE> {};

TEST_P(SafeArrayReleaseTest, TheVariantTakesTheArrayWithItsElementType) {
  const VARTYPE vt = GetParam();
  com::unique_safearray array(SafeArrayCreateVector(vt, 1, 3));
  ASSERT_NE(array, nullptr);
  // The move leaves the owner null, so the address is kept here to compare with what the variant
  // received.
  SAFEARRAY* const raw = array.get();
  com::unique_variant v;
  *v.put() = com::MakeVariantArray(std::move(array));
  EXPECT_EQ(array, nullptr);
  // MakeVariantArray is handed the array alone, so the element type in vt has to come from the
  // array itself.
  EXPECT_EQ(v->vt, VT_ARRAY | vt);
  EXPECT_EQ(v->parray, raw);
  // The variant alone destroys it now.
  EXPECT_EQ(VariantClear(v.get()), S_OK);
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, SafeArrayReleaseTest, testing::Values(VT_I2, VT_I4, VT_R4),
                         [](const testing::TestParamInfo<VARTYPE>& info) {
                           switch (info.param) {
                             case VT_I2: return "I2";
                             case VT_I4: return "I4";
                             // Stands for VT_R4. A further type in the list needs its own case, or
                             // two tests would share a name.
                             default: return "R4";
                           }
                         });

TEST(SafeArrayAccessTest, KeepsTheArrayLockedWhileItLives) {
  SAFEARRAY* const a = SafeArrayCreateVector(VT_R4, -2, 4);
  ASSERT_NE(a, nullptr);
  {
    const com::safearray_access<float> access(a);
    ASSERT_TRUE(access);
    EXPECT_EQ(access.hr(), S_OK);
    EXPECT_EQ(access.data(), a->pvData);
    EXPECT_EQ(a->cLocks, 1u);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    // The data pointer counts from zero whatever the lower bound is: offset 3 is index -2 + 3 = 1,
    // which the get below reads back.
    access.data()[3] = 2.5f;  // the last element, index 1
  }
  EXPECT_EQ(a->cLocks, 0u);
  LONG index = 1;
  FLOAT value = 0;
  EXPECT_EQ(SafeArrayGetElement(a, &index, &value), S_OK);
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArrayAccessTest, EndsWhenAnExceptionLeavesItsScope) {
  Array a(SafeArrayCreateVector(VT_I4, 0, 2));
  EXPECT_THROW(
      {
        const com::safearray_access<LONG> access(a.get());
        ASSERT_TRUE(access);
        com::ThrowIfFailed(E_OUTOFMEMORY);
      },
      com::HResultError);
  // The access is destroyed during unwinding, before EXPECT_THROW catches the exception, so the
  // count is already back to zero.
  EXPECT_EQ(a->cLocks, 0u);
}

TEST(SafeArrayAccessTest, EachAccessHoldsALockOfItsOwn) {
  Array a(SafeArrayCreateVector(VT_I2, 0, 2));
  const com::safearray_access<SHORT> outer(a.get());
  {
    const com::safearray_access<SHORT> inner(a.get());
    EXPECT_EQ(inner.data(), outer.data());
    EXPECT_EQ(a->cLocks, 2u);
  }
  // The end of the inner access gives back its own lock only, so the outer data pointer stays
  // usable.
  EXPECT_EQ(a->cLocks, 1u);
}

// What an access that is refused leaves: no data, the reason, and the array
// (if there is one) not locked.
struct AccessRefusal {
  // Used unchanged as the test name suffix, so it must be unique and free of spaces.
  const char* name;
  VARTYPE vt;     // VT_EMPTY: no array at all
  bool asDouble;  // accessed as double instead of float
  HRESULT hr;
};

class SafeArrayAccessRefusalTest : public testing::TestWithParam<AccessRefusal> {};

template <class T>
void ExpectRefused(SAFEARRAY* array, HRESULT hr) {
  const com::safearray_access<T> access(array);
  EXPECT_FALSE(access);
  EXPECT_EQ(access.hr(), hr);
  EXPECT_EQ(access.data(), nullptr);
  if (array) {
    // The access is still alive here, so a zero count shows that the refusal itself left no lock,
    // rather than the destructor removing one.
    EXPECT_EQ(array->cLocks, 0u);
  }
}

TEST_P(SafeArrayAccessRefusalTest, GivesNoDataAndLeavesTheArrayUnlocked) {
  const AccessRefusal& c = GetParam();
  Array a(c.vt == VT_EMPTY ? nullptr : SafeArrayCreateVector(c.vt, 0, 4));
  if (c.vt != VT_EMPTY) {
    ASSERT_NE(a, nullptr);
  }
  // The element type is a template argument, so the flag from the table has to pick between two
  // instantiations. Reading four shorts as floats would cover 16 bytes of an 8-byte block, which
  // is why a mismatched type must yield no pointer.
  if (c.asDouble) {
    ExpectRefused<double>(a.get(), c.hr);
  } else {
    ExpectRefused<float>(a.get(), c.hr);
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, SafeArrayAccessRefusalTest,
                         testing::Values(AccessRefusal{"NoArray", VT_EMPTY, false, E_INVALIDARG},
                                         AccessRefusal{"ShortsAsFloats", VT_I2, false, DISP_E_BADVARTYPE},
                                         AccessRefusal{"FloatsAsDoubles", VT_R4, true, DISP_E_BADVARTYPE}),
                         [](const testing::TestParamInfo<AccessRefusal>& info) { return info.param.name; });

}  // namespace
