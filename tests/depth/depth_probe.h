// The depth estimator built into a library of its own (the probe), so that a
// test can place copies of it in folders laid out like an installed plug-in
// and load each copy as a fresh process would meet the estimator: with its own
// one-time load, its own module folder and its own log line count.
#pragma once

#include <string>
#include <vector>

struct DepthProbe {
  bool (*estimate)(const std::vector<float>& picture, int W, int H, std::vector<float>& out, std::string* error);
  bool (*ensure)(std::string* error);
  std::string (*stateError)();  // the state's error text, also after a load that succeeded
  bool (*gpu)();
  std::string (*moduleDirectory)();
};

using DepthProbeFn = const DepthProbe* (*)();
