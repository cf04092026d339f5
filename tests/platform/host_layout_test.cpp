// Our declarations of the host APIs (ae.h, premiere_gpu.h) against the hosts'
// published 64-bit Windows layout (published_layout.h), run on Linux and,
// from the Windows cross build, under wine: every record, field, slot and
// constant that differs is named. (Every module also checks the same table
// when it compiles, host/ae/host_layout.cpp.)
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ae/premiere_gpu.h"
#include "platform/ae/published_layout.h"

namespace {

struct Measured {
  std::string name;
  size_t ours, published;
};

// "Record: bytes", "Record: alignment", "Record.field: offset", ... with our
// number and the published one.
std::vector<Measured> measured() {
  std::vector<Measured> m;
#define RECORD_(record, size, alignment)                                                     \
  m.push_back({#record ": bytes", sizeof(::record), (size)});                                \
  if ((alignment) != 0) m.push_back({#record ": alignment", alignof(::record), (alignment)});
#define FIELD_(record, field, at, size)                                        \
  m.push_back({#record "." #field ": offset", offsetof(::record, field), (at)}); \
  m.push_back({#record "." #field ": bytes", sizeof(::record::field), (size)});
  TANDRELL_PUBLISHED_RECORDS(RECORD_)
  TANDRELL_PUBLISHED_FIELDS(FIELD_, FIELD_)
#undef RECORD_
#undef FIELD_
  return m;
}

TEST(HostLayout, RecordsFieldsAndSlotsAreWhereTheHostsPutThem) {
  const std::vector<Measured> m = measured();
  for (const Measured& x : m) EXPECT_EQ(x.ours, x.published) << x.name;
}

TEST(HostLayout, HostTablesAreNoLongerThanTheHosts) {
  // The host owns these tables; we declare them up to the last slot we call.
#define TABLE_(table, size, alignment)                                           \
  EXPECT_LE(sizeof(::table), (size_t)(size)) << #table;                          \
  EXPECT_EQ(sizeof(::table) % 8, 0u) << #table ": slots are 8 bytes";            \
  EXPECT_EQ(alignof(::table), (size_t)(alignment)) << #table ": alignment";
  TANDRELL_PUBLISHED_TABLES(TABLE_)
#undef TABLE_
}

TEST(HostLayout, ConstantsHaveThePublishedValues) {
#define CONSTANT_(name, value) EXPECT_EQ((uint32_t)(name), (uint32_t)(value)) << #name;
  TANDRELL_PUBLISHED_CONSTANTS(CONSTANT_)
  TANDRELL_PUBLISHED_PREMIERE_CONSTANTS(CONSTANT_)
#undef CONSTANT_
}

}  // namespace
