// The plug-in resource (PiPL property list) of one build, as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandrell {

struct PiplInfo {
  std::string name;  // also the match name
  std::string category;
  uint32_t globalOutFlags = 0;
  uint32_t outFlags2 = 0;
  std::string url;
};
// The effect build of the named look word with its global out flags.
PiplInfo effectPipl(const std::string& lookWord, uint32_t globalOutFlags);
// The transition build of the named look word.
PiplInfo transitionPipl(const std::string& lookWord, uint32_t globalOutFlags);

// Header {int16 1, int32 0, int32 13}, then 13 properties {vendor '8BIM', key,
// int32 0, int32 length, value padded to four bytes}, all little-endian; codes
// are stored as the little-endian int32 of their multi-character value: the
// vendor, the keys and the kind value 'eFKT' alike.
std::vector<uint8_t> piplBytes(const PiplInfo& info);

}  // namespace tandrell
