// Our declarations of the host APIs (ae.h, premiere_gpu.h) held against the
// hosts' published layout (published_layout.h) when every module compiles: a
// record, field, slot or constant that differs stops the build. With Adobe's
// own headers (TANDRELL_ADOBE_SDK) only what the plug-in uses is checked.
#include <cstddef>
#include <cstdint>

#include "platform/ae/premiere_gpu.h"
#include "platform/ae/published_layout.h"

namespace tandrell {
namespace {

#define TANDRELL_CHECK_RECORD_(record, size, alignment)                                  \
  static_assert(sizeof(::record) == (size), #record ": not the published size");        \
  static_assert((alignment) == 0 || alignof(::record) == (alignment), #record ": not the published alignment");
#define TANDRELL_CHECK_TABLE_(table, size, alignment)                                       \
  static_assert(sizeof(::table) <= (size), #table ": more slots than the host's table");   \
  static_assert(alignof(::table) == (alignment), #table ": not the published alignment");
#define TANDRELL_CHECK_FIELD_(record, field, at, size)                                    \
  static_assert(offsetof(::record, field) == (at), #record "." #field ": not at the published offset"); \
  static_assert(sizeof(::record::field) == (size), #record "." #field ": not the published size");
#define TANDRELL_CHECK_CONSTANT_(name, value) \
  static_assert((uint32_t)(name) == (uint32_t)(value), #name ": not the published value");
#define TANDRELL_SKIP_(...)

TANDRELL_PUBLISHED_RECORDS(TANDRELL_CHECK_RECORD_)
TANDRELL_PUBLISHED_TABLES(TANDRELL_CHECK_TABLE_)
#if defined(TANDRELL_ADOBE_SDK)
TANDRELL_PUBLISHED_FIELDS(TANDRELL_CHECK_FIELD_, TANDRELL_SKIP_)
#else
TANDRELL_PUBLISHED_FIELDS(TANDRELL_CHECK_FIELD_, TANDRELL_CHECK_FIELD_)
#endif
TANDRELL_PUBLISHED_CONSTANTS(TANDRELL_CHECK_CONSTANT_)
TANDRELL_PUBLISHED_PREMIERE_CONSTANTS(TANDRELL_CHECK_CONSTANT_)

}  // namespace
}  // namespace tandrell
