// Our own declarations of Premiere Pro's GPU filter API as the plug-in uses it:
// the filter entry and its five callbacks, the instance record, SPBasic, the
// GPU Device, PPix, PPix 2, Video Segment and Memory Manager suites, the device
// information record, tagged parameter values, node properties, render
// parameters, the frame dependency answer, pixel tags and ticks.
//
// The names are the published API's, so that a build against Adobe's own
// headers (TANDRELL_ADOBE_SDK) compiles the same code, and so is the layout:
// every record and suite table is one-byte packed, as Premiere Pro lays them
// out (SPBasicSuite, in ae.h, is the one naturally aligned table). Records are
// declared whole; a suite table is declared up to the last slot the plug-in
// calls, the slots it never calls as untyped pointers under their published
// names. platform/ae/published_layout.h holds the published numbers these
// declarations are checked against.
#pragma once

#include "platform/ae/ae.h"

#if defined(TANDRELL_ADOBE_SDK)

#include "PrSDKGPUFilter.h"
#include "PrSDKGPUDeviceSuite.h"
#include "PrSDKMemoryManagerSuite.h"
#include "PrSDKPPix2Suite.h"
#include "PrSDKPPixSuite.h"
#include "PrSDKVideoSegmentSuite.h"

#else

#include <cstddef>
#include <cstdint>

typedef int64_t PrTime;  // ticks, kPrTicksPerSecond per second
typedef int64_t csSDK_int64;
typedef size_t csSDK_size_t;
typedef int32_t PrRenderQuality;
typedef int32_t prFieldType;
typedef int32_t PrGPUDeviceFramework;
typedef char* PrMemoryPtr;
struct PPix;
typedef PPix** PPixHand;

constexpr PrTime kPrTicksPerSecond = 254016000000LL;

enum : int32_t { PrGPUDeviceFramework_CUDA = 0, PrGPUDeviceFramework_OpenCL = 1 };

// GPU frame pixel formats (four bytes in memory: '@', 'C', 'D', 'A' / 'a').
enum : uint32_t {
  PrPixelFormat_GPU_BGRA_4444_32f = 0x41444340u,
  PrPixelFormat_GPU_BGRA_4444_16f = 0x61444340u,
};

#pragma pack(push, 1)

struct prRect {
  int32_t left, top, right, bottom;
};

// ---- SPBasic and the host's suites record ----
struct SPBasicSuite;
// Up to getSPBasicSuite (slot 7 of 9).
struct PlugUtilFuncs {
  void* unused1;
  void* getSerialNumber;
  void* getFileTimebase;
  void* getFileVideo;
  void* getFileAudioSecond;
  void* unused2;
  void* getFileVideoBounds;
  SPBasicSuite* (*getSPBasicSuite)();
};
struct piSuites {
  int32_t piInterfaceVer;
  void* memFuncs;
  void* windFuncs;
  void* ppixFuncs;
  PlugUtilFuncs* utilFuncs;
  void* timelineFuncs;
};

// ---- the filter ----
struct PrGPUFilterInstance {
  piSuitesPtr piSuites;
  csSDK_uint32 inDeviceIndex;
  int32_t inTimelineID;
  csSDK_int32 inNodeID;
  void* ioPrivatePluginData;
  prBool outIsRealtime;
};

struct PrGPUFilterRenderParams {
  PrTime inClipTime;
  PrTime inSequenceTime;
  PrRenderQuality inQuality;
  float inDownsampleFactorX;
  float inDownsampleFactorY;
  csSDK_uint32 inRenderWidth;
  csSDK_uint32 inRenderHeight;
  csSDK_uint32 inRenderPARNum;
  csSDK_uint32 inRenderPARDen;
  prFieldType inRenderFieldType;
  PrTime inRenderTicksPerFrame;
  int32_t inRenderField;
};

enum : int32_t { PrGPUDependency_InputFrame = 1 };
struct PrGPUFilterFrameDependency {
  int32_t outDependencyType;
  csSDK_int32 outTrackID;
  PrTime outSequenceTime;
  PrPixelFormat outPrecomputePixelFormat;
  csSDK_uint32 outPrecomputeFrameWidth;
  csSDK_uint32 outPrecomputeFrameHeight;
  csSDK_uint32 outPrecomputeFramePARNumerator;
  csSDK_uint32 outPrecomputeFramePARDenominator;
  prFieldType outPrecomputeFrameFieldType;
  csSDK_size_t outPrecomputeCustomDataSize;
  prBool outNeedsFieldSeparation;
  prBool outReadIncomingTransition;
};

struct PrGPUFilter {
  prSuiteError (*CreateInstance)(PrGPUFilterInstance* ioInstanceData);
  prSuiteError (*DisposeInstance)(PrGPUFilterInstance* ioInstanceData);
  prSuiteError (*GetFrameDependencies)(PrGPUFilterInstance* inInstanceData,
                                       const PrGPUFilterRenderParams* inRenderParams, csSDK_int32* ioQueryIndex,
                                       PrGPUFilterFrameDependency* outFrameDependencies);
  prSuiteError (*Precompute)(PrGPUFilterInstance* inInstanceData, const PrGPUFilterRenderParams* inRenderParams,
                             csSDK_int32 inIndex, PPixHand inFrame);
  prSuiteError (*Render)(PrGPUFilterInstance* inInstanceData, const PrGPUFilterRenderParams* inRenderParams,
                         const PPixHand* inFrames, csSDK_size_t inFrameCount, PPixHand* outFrame);
};

struct PrSDKString {
  csSDK_int64 opaque[2];  // empty: zeros
};
struct PrGPUFilterInfo {
  csSDK_uint32 outInterfaceVersion;
  PrSDKString outMatchName;
};

typedef prSuiteError (*xGPUFilterEntryFunc)(csSDK_uint32 inHostInterfaceVersion, csSDK_int32* ioIndex,
                                            prBool inStartup, piSuitesPtr piSuites, PrGPUFilter* outFilter,
                                            PrGPUFilterInfo* outFilterInfo);

// ---- "MediaCore GPU Device Suite", version 2 ----
#define kPrSDKGPUDeviceSuite "MediaCore GPU Device Suite"
#define kPrSDKGPUDeviceSuiteVersion 2
struct PrGPUDeviceInfo {
  PrGPUDeviceFramework outDeviceFramework;
  prBool outMeetsMinimumRequirementsForAcceleration;
  void* outPlatformHandle;
  void* outDeviceHandle;
  void* outContextHandle;       // CUDA: the context
  void* outCommandQueueHandle;  // CUDA: the stream
  void* outOffscreenOpenGLContextHandle;
  void* outOffscreenOpenGLDeviceHandle;
};
// Up to GetGPUPPixData (slot 11 of 14).
struct PrSDKGPUDeviceSuite {
  void* GetDeviceCount;
  prSuiteError (*GetDeviceInfo)(csSDK_uint32 inSuiteVersion, csSDK_uint32 inDeviceIndex, PrGPUDeviceInfo* outDeviceInfo);
  void* AcquireExclusiveDeviceAccess;
  void* ReleaseExclusiveDeviceAccess;
  void* AllocateDeviceMemory;
  void* FreeDeviceMemory;
  void* PurgeDeviceMemory;
  void* AllocateHostMemory;
  void* FreeHostMemory;
  void* PurgeHostMemory;
  prSuiteError (*CreateGPUPPix)(csSDK_uint32 inDeviceIndex, PrPixelFormat inPixelFormat, int32_t inWidth,
                                int32_t inHeight, int32_t inPARNumerator, int32_t inPARDenominator,
                                prFieldType inFieldType, PPixHand* outPPixHand);
  prSuiteError (*GetGPUPPixData)(PPixHand inPPixHand, void** outData);
};

// ---- "Premiere PPix Suite", version 1, and "Premiere PPix 2 Suite", version 3 ----
#define kPrSDKPPixSuite "Premiere PPix Suite"
#define kPrSDKPPixSuiteVersion 1
// Up to GetPixelFormat (slot 5 of 9).
struct PrSDKPPixSuite {
  prSuiteError (*Dispose)(PPixHand inPPixHand);
  void* GetPixels;
  prSuiteError (*GetBounds)(PPixHand inPPixHand, prRect* inoutBoundingRect);
  prSuiteError (*GetRowBytes)(PPixHand inPPixHand, csSDK_int32* outRowBytes);
  prSuiteError (*GetPixelAspectRatio)(PPixHand inPPixHand, csSDK_uint32* outNumerator, csSDK_uint32* outDenominator);
  prSuiteError (*GetPixelFormat)(PPixHand inPPixHand, PrPixelFormat* outPixelFormat);
};
#define kPrSDKPPix2Suite "Premiere PPix 2 Suite"
#define kPrSDKPPix2SuiteVersion 3
// The whole table (4 slots).
struct PrSDKPPix2Suite {
  void* GetSize;
  void* GetYUV420PlanarBuffers;
  void* GetOrigin;
  prSuiteError (*GetFieldOrder)(PPixHand inPPixHand, prFieldType* outFieldType);
};

// ---- "MediaCore Video Segment Suite", version 9 ----
#define kPrSDKVideoSegmentSuite "MediaCore Video Segment Suite"
#define kPrSDKVideoSegmentSuiteVersion 9
enum : int32_t {
  kPrParamType_Int8 = 1,
  kPrParamType_Int16 = 2,
  kPrParamType_Int32 = 3,
  kPrParamType_Int64 = 4,
  kPrParamType_Float32 = 5,
  kPrParamType_Float64 = 6,
  kPrParamType_Bool = 7,
};
// The host writes all of it into the record the plug-in passes.
struct PrParam {
  int32_t mType;
  union {
    int8_t mInt8;
    int16_t mInt16;
    int32_t mInt32;
    int64_t mInt64;
    float mFloat32;
    double mFloat64;
    uint8_t mBool;
    struct {
      double x, y;
    } mPoint;
    char mGuid[37];  // the longest value: a GUID's text
    PrMemoryPtr mMemoryPtr;
  };
};
// Up to GetParam (slot 17 of 33).
struct PrSDKVideoSegmentSuite {
  void* AcquireVideoSegmentsID;
  void* AcquireVideoSegmentsWithPreviewsID;
  void* AcquireVideoSegmentsWithOpaquePreviewsID;
  void* ReleaseVideoSegmentsID;
  void* GetHash;
  void* GetSegmentCount;
  void* GetSegmentInfo;
  void* AcquireNodeID;
  void* ReleaseVideoNodeID;
  void* GetNodeInfo;
  void* GetNodeInputCount;
  void* AcquireInputNodeID;
  void* GetNodeOperatorCount;
  void* AcquireOperatorNodeID;
  void* IterateNodeProperties;
  prSuiteError (*GetNodeProperty)(csSDK_int32 inNodeID, const char* inKey, PrMemoryPtr* outValue);
  prSuiteError (*GetParamCount)(csSDK_int32 inNodeID, csSDK_int32* outParamCount);
  prSuiteError (*GetParam)(csSDK_int32 inNodeID, csSDK_int32 inIndex, PrTime inTime, PrParam* outParam);
};

// ---- "Premiere Memory Manager Suite", version 4 ----
#define kPrSDKMemoryManagerSuite "Premiere Memory Manager Suite"
#define kPrSDKMemoryManagerSuiteVersion 4
// Up to PrDisposePtr (slot 11 of 16).
struct PrSDKMemoryManagerSuite {
  void* ReserveMemory;
  void* GetMemoryManagerSize;
  void* AddBlock;
  void* TouchBlock;
  void* RemoveBlock;
  void* NewPtrClear;
  void* NewPtr;
  void* GetPtrSize;
  void* SetPtrSize;
  void* NewHandle;
  void* NewHandleClear;
  void (*PrDisposePtr)(PrMemoryPtr p);
};

#pragma pack(pop)

#endif
