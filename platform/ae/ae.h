// Our own declarations of the After Effects effect API items the host glue
// uses, under the names the host's published API gives them, so that the glue
// compiles the same way against Adobe's own headers where a developer has
// them (define TANDRELL_ADOBE_SDK and put them on the include path).
//
// Every record, union and function table that the plug-in touches is
// declared with the published 64-bit Windows layout: the same fields in the
// same order, with the same types and sizes (After Effects' records are
// naturally aligned). Records are declared whole; a function table that the
// host owns is declared up to the last slot the plug-in calls, the slots it
// never calls as untyped pointers under their published names.
// platform/ae/published_layout.h holds the published numbers these
// declarations are checked against.
#pragma once

// A pixel-format tag: the four bytes in memory spell the text.
#define TANDRELL_TAG4(a, b, c, d) \
  ((A_u_long)(A_u_char)(a) | ((A_u_long)(A_u_char)(b) << 8) | ((A_u_long)(A_u_char)(c) << 16) | ((A_u_long)(A_u_char)(d) << 24))

#if defined(TANDRELL_ADOBE_SDK)

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectCBSuites.h"
#include "AE_EffectSuites.h"
#include "AE_EffectPixelFormat.h"
#include "AE_EffectGPUSuites.h"
#include "AE_GeneralPlug.h"
#include "PrSDKAESupport.h"
#include "SPBasic.h"

#else

#include <cstdint>

// ---- scalar types ----
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef unsigned char A_u_char;
// One byte wide, unlike prBool below, which is an int32_t. In naturally aligned records a 4-byte
// field after it starts three padding bytes later.
typedef unsigned char PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_Fixed;
typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ChangeFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_WorldFlags;
typedef A_long PF_GPU_Framework;
typedef A_u_long PF_PixelFormat;
// Both pixel-format types are the same A_u_long, so the compiler accepts a PrPixelFormat where a
// PF_PixelFormat is meant; the caller has to keep the two sets of tags apart.
typedef A_u_long PrPixelFormat;
typedef A_short PF_RenderOutputFlags;
typedef A_long SPErr;
// These four are all void*, so a swapped effect_ref, handle or pixel pointer in a call still
// compiles.
typedef void* PF_ProgPtr;
typedef void* PF_Handle;
typedef void* PF_PixelPtr;
typedef void* PF_PluginDataPtr;

// ---- error codes ----
enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  // A cancel travels in the same PF_Err return as the failures, so a plain non-zero test stops the
  // work for both; compare with 517 where the two must be told apart.
  PF_Interrupt_CANCEL = 517,
};
enum { kSPNoError = 0 };

// ---- commands ----
enum {
  // The numbers have gaps (2, 9, 15 to 22 and 25 to 30 have no name here), so each value is
  // written out and a dispatcher needs a default branch.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
};

// ---- flags ----
enum {
  // These bits belong in PF_OutData.out_flags and the PF_OutFlag2_ bits in out_flags2. The two
  // sets overlap: 1L << 25 is DEEP_COLOR_AWARE here and SUPPORTS_GPU_RENDER_F32 there, so a flag
  // put in the wrong word silently turns on another feature.
  PF_OutFlag_WIDE_TIME_INPUT = 1L << 1,
  PF_OutFlag_NON_PARAM_VARY = 1L << 2,
  PF_OutFlag_FORCE_RERENDER = 1L << 22,
  PF_OutFlag_DEEP_COLOR_AWARE = 1L << 25,
};
enum {
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1L << 3,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1L << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1L << 12,
  PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 1L << 25,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1L << 27,
};
enum {
  PF_ParamFlag_CANNOT_TIME_VARY = 1L << 1,
  PF_ParamFlag_START_COLLAPSED = 1L << 5,
  PF_ParamFlag_SUPERVISE = 1L << 6,
};
// Goes into PF_ParamDef.ui_flags, not into flags, which takes the PF_ParamFlag_ bits.
enum { PF_PUI_INVISIBLE = 1L << 9 };
enum { PF_ChangeFlag_CHANGED_VALUE = 1L << 0 };
enum { PF_ValueDisplayFlag_PERCENT = 1 << 0 };
enum { PF_WorldFlag_DEEP = 1L << 0 };
enum {
  PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 0x1,
  PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 0x2,
};
enum { PF_LayerDefault_MYSELF = -1, PF_LayerDefault_NONE = 0 };
enum {
  // Not the numbering of PrGPUDeviceFramework in premiere_gpu.h: CUDA is 3 here and 0 there, and 0
  // here means no GPU. Translate a value before passing it from one API to the other.
  PF_GPU_Framework_NONE = 0,
  PF_GPU_Framework_OPENCL = 1,
  PF_GPU_Framework_METAL = 2,
  PF_GPU_Framework_CUDA = 3,
  PF_GPU_Framework_DIRECTX = 4,
};

// ---- parameter types ----
enum {
  // The type decides which member of PF_ParamDef.u is valid: LAYER uses ld, SLIDER sd, CHECKBOX
  // bd, POPUP pd and FLOAT_SLIDER fs_d. The union declared below has no member for the other value
  // types, such as COLOR or POINT.
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
};

// ---- pixel formats (four bytes in memory spell the tag) ----
enum : A_u_long {
  // The first character lands in the lowest byte, so on a little-endian machine memory reads as
  // the text: 'a','r','g','b' gives 0x62677261.
  PF_PixelFormat_ARGB32 = TANDRELL_TAG4('a', 'r', 'g', 'b'),
  PF_PixelFormat_ARGB64 = TANDRELL_TAG4('a', 'e', '1', '6'),
  PF_PixelFormat_ARGB128 = TANDRELL_TAG4('a', 'e', '3', '2'),
  // Evaluates to 0x41444340, the same number as PrPixelFormat_GPU_BGRA_4444_32f in premiere_gpu.h.
  PF_PixelFormat_GPU_BGRA128 = TANDRELL_TAG4('@', 'C', 'D', 'A'),
  PF_PixelFormat_INVALID = TANDRELL_TAG4('b', 'a', 'd', 'f'),
};
enum : A_u_long {
  // Only the case of the first two letters separates 8-bit from float: 'bgra' is 0x61726762 and
  // 'BGra' is 0x61724742. Compare whole tags, never case-insensitively.
  PrPixelFormat_BGRA_4444_8u = TANDRELL_TAG4('b', 'g', 'r', 'a'),
  PrPixelFormat_BGRX_4444_8u = TANDRELL_TAG4('b', 'g', 'r', 'x'),
  PrPixelFormat_BGRA_4444_32f = TANDRELL_TAG4('B', 'G', 'r', 'a'),
  PrPixelFormat_BGRX_4444_32f = TANDRELL_TAG4('B', 'G', 'r', 'x'),
};

// ---- geometry, pixels, worlds ----
struct PF_LRect {
  A_long left, top, right, bottom;
};
// PF_LRect, PF_UnionableRect and PF_Rect are one type, so extent hints, result rectangles and copy
// rectangles can be assigned to each other without conversion.
typedef PF_LRect PF_UnionableRect;
typedef PF_LRect PF_Rect;
struct PF_RationalScale {
  // The numerator is signed and the denominator unsigned, so num / den is done in unsigned
  // arithmetic: -1 / 2 yields 2147483647. Convert both to floating point first.
  A_long num;
  A_u_long den;
};
struct PF_Point {
  A_long h, v;
};
struct PF_SpecVersion {
  A_short major, minor;
};
struct PF_Pixel {
  // Alpha comes first in memory, while the BGRA formats above put blue first and alpha last; the
  // same four bytes need a different reading order for each.
  A_u_char alpha, red, green, blue;
};
typedef PF_Pixel PF_Pixel8;
struct PF_Pixel16 {
  // After Effects' 16-bit channels run from 0 to 32768, not to 65535, so full white is 32768 and
  // scaling to float divides by that.
  A_u_short alpha, red, green, blue;
};
struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};
typedef PF_PixelFloat PF_Pixel32;

struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  // Untyped because the pixel size depends on the world's format. Pixel (x, y) lies at data + y *
  // rowbytes + x * pixel size, computed on a byte pointer.
  PF_PixelPtr data;
  // The step from one row to the next, in bytes. It may exceed width times the pixel size, so
  // never derive it: 100 PF_Pixel take 400 bytes, yet the next row can start further on.
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;
};
// A world and a layer parameter's value are the same record, so &param->u.ld can be passed
// wherever a PF_EffectWorld* is expected.
typedef PF_LayerDef PF_EffectWorld;

// ---- parameter definitions ----
enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_PARAM_VALUE_LEN = 31, PF_MAX_PARAM_DESCRIPTION_LEN = 31 };

struct PF_SliderDef {
  A_long value;
  A_char value_str[PF_MAX_PARAM_VALUE_LEN + 1];
  A_char value_desc[PF_MAX_PARAM_DESCRIPTION_LEN + 1];
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  A_long dephault;
};
struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[PF_MAX_PARAM_DESCRIPTION_LEN + 1];
  // The limits are float while value is double: a limit of 0.1f widens to about 0.10000000149, so
  // an exact comparison of value with a limit can miss.
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;
  A_short display_flags;
  A_long fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};
struct PF_CheckBoxDef {
  A_long value;
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  union {
    const A_char* nameptr;  // the checkbox's own text
  } u;
};
struct PF_PopupDef {
  // Choices count from 1, and namesptr holds all of them in one string split by '|': with "A|B|C"
  // and num_choices 3, a value of 2 means B.
  A_long value;
  A_short num_choices;
  A_short dephault;
  union {
    A_long reserved;
    const A_char* namesptr;
  } u;
};
union PF_ParamDefUnion {
  // The largest member, at 120 bytes, so it sets the size of the union and of every PF_ParamDef
  // whatever its type.
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
};
struct PF_ParamDef {
  union {
    // id and change_flags share these four bytes; writing one overwrites the other.
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  // Starts at byte 56 after the 56 bytes of common fields, which makes the whole record 176 bytes.
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
// An array of pointers, not of records: a value is read as params[i]->u.fs_d.value.
typedef PF_ParamDef** PF_ParamList;

// ---- host callbacks ----
// The whole table: it opens PF_InData.
struct PF_InteractCallbacks {
  // A successful checkout has to be matched by checkin_param on the same record. The time asked
  // for is what_time / time_scale seconds: 60 at a scale of 30 is 2 s.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  void* abort;
  void* progress;
  void* register_ui;
  void* checkout_layer_audio;
  void* checkin_layer_audio;
  void* get_audio_data;
  void* reserved_str[3];
  // Unused slots still count: the table has 22 pointers, 176 bytes, and PF_InData embeds it by
  // value, so dropping one would shift utils and every field after it.
  void* reserved[10];
};
// Up to copy (slot 8) of the host's 69 slots.
struct _PF_UtilCallbacks {
  void* begin_sampling;
  void* subpixel_sample;
  void* area_sample;
  void* get_batch_func_is_deprecated;
  void* end_sampling;
  void* composite_rect;
  void* blend;
  void* convolve;
  // The eight untyped slots before it put this pointer at byte 64. Since the host's table goes on
  // past it, use the table only through the host's pointer and never copy it or rely on its
  // sizeof.
  PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
};

// The host's suite broker (up to ReleaseSuite, slot 1 of 7).
struct SPBasicSuite {
  // On success the table pointer comes back through suite; on any result other than kSPNoError it
  // must not be used. Balance each acquire with a ReleaseSuite of the same name and version.
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
};

// ---- command records ----
struct PF_SoundFormatInfo {
  PF_FpLong rateF;
  A_short num_channels;
  A_short format;
  A_short sample_size;
};
struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  A_long num_samples;
  void* dataP;
};

struct PF_InData {
  PF_InteractCallbacks inter;
  _PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long quality;
  PF_SpecVersion version;
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  // Counted in units of time_scale, as are time_step and total_time: 48 with a time_scale of 24 is
  // 2 seconds.
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  // The ratio of rendered to full-size pixels: at half resolution it is 1/2, so a 100-pixel
  // distance set by the user covers 50 pixels of the frame.
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  A_long in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_SoundWorld src_snd;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  // Holds at most 255 characters plus the terminating zero; longer text has to be cut before it is
  // written.
  A_char return_msg[256];
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  PF_OutFlags2 out_flags2;
};

struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

struct PF_RenderRequest {
  PF_LRect rect;
  A_long field;
  A_long channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_char unused[3];
  A_long reserved[4];
};
// The host writes all of it into the record the plug-in passes.
struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  A_char reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};
struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  PF_RenderOutputFlags flags;
  // Carries state from pre-render to render: the host hands the pointer back as
  // PF_SmartRenderInput.pre_render_data and frees it through delete_pre_render_data_func, which
  // must therefore match how it was allocated.
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};
// Up to checkout_layer (slot 0 of 2).
struct PF_PreRenderCallbacks {
  // The plug-in picks checkout_idL, and it must be unique within the pre-render, because
  // checkout_layer_pixels later finds the layer by that id alone.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step, A_u_long time_scale,
                           PF_CheckoutResult* checkout_result);
};
struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};
struct PF_SmartRenderCallbacks {
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL, PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};
struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

struct PF_GPUDeviceSetupInput {
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};
struct PF_GPUDeviceSetupOutput {
  // What the plug-in stores here at device setup comes back as gpu_data in the pre-render and
  // smart-render inputs.
  void* gpu_data;
};
struct PF_GPUDeviceSetupExtra {
  PF_GPUDeviceSetupInput* input;
  PF_GPUDeviceSetupOutput* output;
};

// ---- registration ----
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const A_u_char* inNameZ, const A_u_char* inMatchNameZ,
                                   const A_u_char* inCategoryZ, const A_u_char* inEntryPointNameZ, A_long inKind,
                                   A_long inApiVersionMajor, A_long inApiVersionMinor, A_long inReservedInfo,
                                   const A_u_char* inSupportURLZ);

// ---- suites ----
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2
struct PF_WorldSuite2 {
  // The caller provides the PF_EffectWorld record and the host fills it in and allocates the
  // pixels, so each successful call needs one PF_DisposeWorld.
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL, PF_Boolean clear_pixB,
                        PF_PixelFormat pixel_format, PF_EffectWorld* worldP);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
};

#define kPFPixelFormatSuite "PF Pixel Format Suite"
#define kPFPixelFormatSuiteVersion1 1
// Premiere Pro's form, up to GetPixelFormat (slot 4 of 8).
struct PF_PixelFormatSuite1 {
  PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PrPixelFormat pixelFormat);
  PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
  void* NewWorldOfPixelFormat;
  void* DisposeWorld;
  PF_Err (*GetPixelFormat)(PF_EffectWorld* inWorld, PrPixelFormat* pixelFormat);
};

#define kPFUtilitySuite "PF Utility Suite"
#define kPFUtilitySuiteVersion4 4
// Inside Premiere Pro: names the layer parameter that is a transition's other input.
#define kPFTransitionSuite "PF Transition Suite"
#define kPFTransitionSuiteVersion1 1
// Up to RegisterTransitionInputParam (slot 0 of 3).
struct PF_TransitionSuite1 {
  PF_Err (*RegisterTransitionInputParam)(PF_ProgPtr effect_ref, PF_ParamIndex index);
};

// The whole table (13 slots).
struct PF_UtilitySuite4 {
  void* GetFilterInstanceID;
  void* GetMediaTimecode;
  void* GetClipSpeed;
  void* GetClipDuration;
  void* GetClipStart;
  void* GetUnscaledClipDuration;
  void* GetUnscaledClipStart;
  void* GetTrackItemStart;
  void* GetMediaFieldType;
  void* GetMediaFrameRate;
  void* GetContainingTimelineID;
  void* GetClipName;
  PF_Err (*EffectWantsCheckedOutFramesToMatchRenderPixelFormat)(PF_ProgPtr effect_ref);
};

#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1
struct PF_GPUDeviceInfo {
  // Holds a PF_GPU_Framework_ value. PrGPUDeviceInfo has a similar shape but other framework
  // numbers and a 4-byte flag, so one record must not be read as the other.
  PF_GPU_Framework device_framework;
  PF_Boolean compatibleB;
  void* platformPV;
  void* devicePV;
  void* contextPV;
  void* command_queuePV;
  void* offscreen_opengl_contextPV;
  void* offscreen_opengl_devicePV;
};
// Up to GetGPUWorldData (slot 12 of 15).
struct PF_GPUDeviceSuite1 {
  void* GetDeviceCount;
  PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* device_infoP);
  void* AcquireExclusiveDeviceAccess;
  void* ReleaseExclusiveDeviceAccess;
  void* AllocateDeviceMemory;
  void* FreeDeviceMemory;
  void* PurgeDeviceMemory;
  void* AllocateHostMemory;
  void* FreeHostMemory;
  void* PurgeHostMemory;
  void* CreateGPUWorld;
  void* DisposeGPUWorld;
  // Under CUDA the pointer returned is a device address, for use by kernels and CUDA copies, not
  // for reading on the CPU.
  PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP, void** pixPP);
};

#endif  // TANDRELL_ADOBE_SDK

// Four-character codes as the host compares them (the value of a C
// multi-character literal: the first character in the highest byte).
constexpr A_long tandrellCode4(const char (&s)[5]) {
  // The reverse byte order of TANDRELL_TAG4: "PrMr" gives 0x50724D72, with 'P' on top. The [5]
  // parameter admits just four characters plus the zero, and the A_u_char casts keep a character
  // above 127 from sign-extending over its neighbours.
  return (A_long)(((A_u_long)(A_u_char)s[0] << 24) | ((A_u_long)(A_u_char)s[1] << 16) |
                  ((A_u_long)(A_u_char)s[2] << 8) | (A_u_long)(A_u_char)s[3]);
}
// The application id of Premiere Pro ('PrMr') and the effect kind ('eFKT').
constexpr A_long kApplIdPremiere = tandrellCode4("PrMr");
constexpr A_long kEffectKind = tandrellCode4("eFKT");

// Premiere Pro's GPU filter entry (the filter itself is built elsewhere).
#if !defined(TANDRELL_ADOBE_SDK)
typedef uint32_t csSDK_uint32;
typedef int32_t csSDK_int32;
typedef int32_t prSuiteError;
typedef int32_t prBool;
// Only declared here, which is enough for the pointer types; premiere_gpu.h defines this and the
// two filter records.
struct piSuites;
typedef piSuites* piSuitesPtr;
struct PrGPUFilter;
struct PrGPUFilterInfo;
enum : uint32_t {
  suiteError_NoError = 0x00000000,
  // The failure codes have the top bit set, hence the unsigned enum. Stored in the signed
  // prSuiteError they turn negative (0x80000000 becomes -2147483648), so test for failure with !=
  // suiteError_NoError, not with > 0.
  suiteError_Fail = 0x80000000,
  suiteError_InvalidParms = 0x80000001,
  suiteError_NotImplemented = 0x80000004,
};
#endif
