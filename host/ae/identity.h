// The registration identity shared by every effect build.
#pragma once

#include <cstdint>

namespace tandrell {

constexpr uint32_t kEffectVersion = 0x88001;  // 1.1.0, develop, build 1
constexpr int32_t kOutFlags2Effect = 0xA001408;
constexpr int32_t kOutFlags2EffectPremiere = 0x8001408;
constexpr int32_t kOutFlags2Transition = 0x8000008;  // collapsed groups, threaded rendering
constexpr const char* kCategory = "TANDRELL FX";
constexpr const char* kTransitionCategory = "TANDRELL FX Transitions";
constexpr const char* kEntryPointName = "EffectMain";
constexpr const char* kMakerUrl = "https://www.tandrellfx.com";

}  // namespace tandrell
