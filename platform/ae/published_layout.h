// The published 64-bit Windows layout of every host record, union and function
// table that the plug-in touches, and the constants it exchanges with the
// hosts, as plain numbers: record sizes and alignments, field offsets and
// sizes, function-table slots (8 bytes each, counted from 0). The numbers are
// the hosts' published API laid out by a C compiler for 64-bit Windows; they
// are written down here independently of our declarations (ae.h,
// premiere_gpu.h), so that the two can be held against each other:
//
// - host/ae/host_layout.cpp checks the declarations at compile time in every
//   module, on Linux and on Windows;
// - tests/platform/host_layout_test.cpp checks them at run time and names each
//   field that differs (natively and under wine);
// - the test hosts write the records that the hosts write with these sizes and
//   offsets, and allocate the records that the hosts allocate with these sizes.
//
// After Effects records are naturally aligned; Premiere Pro's records and
// suite tables are one-byte packed (alignment 1), SPBasicSuite excepted.
#pragma once

#include <cstddef>
#include <cstdint>

// Records declared whole: R(record, bytes, alignment); alignment 0 where the
// published headers give none beyond the size.
#define TANDRELL_PUBLISHED_RECORDS(R) \
  /* After Effects */ \
  R(PF_LRect, 16, 0) \
  R(PF_RationalScale, 8, 0) \
  R(PF_Pixel, 4, 0) \
  R(PF_Pixel16, 8, 0) \
  R(PF_PixelFloat, 16, 0) \
  R(PF_LayerDef, 120, 0) \
  R(PF_SliderDef, 88, 0) \
  R(PF_FloatSliderDef, 88, 0) \
  R(PF_CheckBoxDef, 16, 8) \
  R(PF_PopupDef, 16, 0) \
  R(PF_ParamDefUnion, 120, 8) \
  R(PF_ParamDef, 176, 0) \
  R(PF_InteractCallbacks, 176, 8) \
  R(PF_SoundFormatInfo, 16, 8) \
  R(PF_SoundWorld, 32, 8) \
  R(PF_InData, 408, 8) \
  R(PF_OutData, 408, 8) \
  R(PF_UserChangedParamExtra, 4, 0) \
  R(PF_RenderRequest, 44, 0) \
  R(PF_CheckoutResult, 76, 4) \
  R(PF_PreRenderInput, 64, 0) \
  R(PF_PreRenderOutput, 56, 0) \
  R(PF_PreRenderExtra, 24, 0) \
  R(PF_SmartRenderInput, 72, 0) \
  R(PF_SmartRenderExtra, 16, 0) \
  R(PF_GPUDeviceSetupInput, 8, 0) \
  R(PF_GPUDeviceSetupOutput, 8, 0) \
  R(PF_GPUDeviceSetupExtra, 16, 0) \
  R(PF_GPUDeviceInfo, 56, 0) \
  /* Premiere Pro, one-byte packed */ \
  R(prRect, 16, 1) \
  R(piSuites, 44, 1) \
  R(PrGPUFilterInstance, 32, 1) \
  R(PrGPUFilterRenderParams, 60, 1) \
  R(PrGPUFilterFrameDependency, 56, 1) \
  R(PrGPUFilter, 40, 1) \
  R(PrSDKString, 16, 1) \
  R(PrGPUFilterInfo, 20, 1) \
  R(PrGPUDeviceInfo, 56, 1) \
  R(PrParam, 41, 1)

// Function tables the host owns and the plug-in only calls into: T(table,
// bytes, alignment). We declare the slots up to the last one called, so our
// table may be shorter than the host's, never longer.
#define TANDRELL_PUBLISHED_TABLES(T) \
  /* After Effects */ \
  T(_PF_UtilCallbacks, 69 * 8, 8) \
  T(SPBasicSuite, 7 * 8, 8) \
  T(PF_PreRenderCallbacks, 2 * 8, 8) \
  T(PF_SmartRenderCallbacks, 3 * 8, 8) \
  T(PF_WorldSuite2, 3 * 8, 8) \
  T(PF_PixelFormatSuite1, 8 * 8, 8) \
  T(PF_TransitionSuite1, 3 * 8, 8) \
  T(PF_UtilitySuite4, 13 * 8, 8) \
  T(PF_GPUDeviceSuite1, 15 * 8, 8) \
  /* Premiere Pro, one-byte packed */ \
  T(PlugUtilFuncs, 9 * 8, 1) \
  T(PrSDKGPUDeviceSuite, 14 * 8, 1) \
  T(PrSDKPPixSuite, 9 * 8, 1) \
  T(PrSDKPPix2Suite, 4 * 8, 1) \
  T(PrSDKVideoSegmentSuite, 33 * 8, 1) \
  T(PrSDKMemoryManagerSuite, 16 * 8, 1)

// Fields and slots: U(record, field, offset, bytes) for those the plug-in
// reads, writes or calls, F(...) for the others it declares. A slot is written
// with its number: 12 * 8 is slot 12.
#define TANDRELL_PUBLISHED_FIELDS(U, F) \
  /* ---- After Effects ---- */ \
  U(PF_LRect, left, 0, 4) \
  U(PF_LRect, top, 4, 4) \
  U(PF_LRect, right, 8, 4) \
  U(PF_LRect, bottom, 12, 4) \
  U(PF_RationalScale, num, 0, 4) \
  U(PF_RationalScale, den, 4, 4) \
  U(PF_Pixel, alpha, 0, 1) \
  U(PF_Pixel, red, 1, 1) \
  U(PF_Pixel, green, 2, 1) \
  U(PF_Pixel, blue, 3, 1) \
  U(PF_Pixel16, alpha, 0, 2) \
  U(PF_Pixel16, red, 2, 2) \
  U(PF_Pixel16, green, 4, 2) \
  U(PF_Pixel16, blue, 6, 2) \
  U(PF_PixelFloat, alpha, 0, 4) \
  U(PF_PixelFloat, red, 4, 4) \
  U(PF_PixelFloat, green, 8, 4) \
  U(PF_PixelFloat, blue, 12, 4) \
  \
  U(PF_LayerDef, world_flags, 16, 4) \
  U(PF_LayerDef, data, 24, 8) \
  U(PF_LayerDef, rowbytes, 32, 4) \
  U(PF_LayerDef, width, 36, 4) \
  U(PF_LayerDef, height, 40, 4) \
  F(PF_LayerDef, extent_hint, 44, 16) \
  F(PF_LayerDef, platform_ref, 64, 8) \
  F(PF_LayerDef, pix_aspect_ratio, 88, 8) \
  F(PF_LayerDef, origin_x, 104, 4) \
  F(PF_LayerDef, origin_y, 108, 4) \
  F(PF_LayerDef, dephault, 116, 4) \
  \
  U(PF_SliderDef, value, 0, 4) \
  F(PF_SliderDef, value_str, 4, 32) \
  F(PF_SliderDef, value_desc, 36, 32) \
  U(PF_SliderDef, valid_min, 68, 4) \
  U(PF_SliderDef, valid_max, 72, 4) \
  U(PF_SliderDef, slider_min, 76, 4) \
  U(PF_SliderDef, slider_max, 80, 4) \
  U(PF_SliderDef, dephault, 84, 4) \
  U(PF_FloatSliderDef, value, 0, 8) \
  F(PF_FloatSliderDef, phase, 8, 8) \
  F(PF_FloatSliderDef, value_desc, 16, 32) \
  U(PF_FloatSliderDef, valid_min, 48, 4) \
  U(PF_FloatSliderDef, valid_max, 52, 4) \
  U(PF_FloatSliderDef, slider_min, 56, 4) \
  U(PF_FloatSliderDef, slider_max, 60, 4) \
  U(PF_FloatSliderDef, dephault, 64, 4) \
  U(PF_FloatSliderDef, precision, 68, 2) \
  U(PF_FloatSliderDef, display_flags, 70, 2) \
  F(PF_FloatSliderDef, fs_flags, 72, 4) \
  U(PF_FloatSliderDef, curve_tolerance, 76, 4) \
  F(PF_FloatSliderDef, useExponent, 80, 1) \
  F(PF_FloatSliderDef, exponent, 84, 4) \
  U(PF_CheckBoxDef, value, 0, 4) \
  U(PF_CheckBoxDef, dephault, 4, 1) \
  F(PF_CheckBoxDef, reserved, 5, 1) \
  F(PF_CheckBoxDef, reserved1, 6, 2) \
  U(PF_CheckBoxDef, u, 8, 8) \
  U(PF_PopupDef, value, 0, 4) \
  U(PF_PopupDef, num_choices, 4, 2) \
  U(PF_PopupDef, dephault, 6, 2) \
  U(PF_PopupDef, u, 8, 8) \
  U(PF_ParamDefUnion, ld, 0, 120) \
  U(PF_ParamDefUnion, sd, 0, 88) \
  U(PF_ParamDefUnion, bd, 0, 16) \
  U(PF_ParamDefUnion, pd, 0, 16) \
  U(PF_ParamDefUnion, fs_d, 0, 88) \
  U(PF_ParamDef, uu, 0, 4) \
  U(PF_ParamDef, ui_flags, 4, 4) \
  F(PF_ParamDef, ui_width, 8, 2) \
  F(PF_ParamDef, ui_height, 10, 2) \
  U(PF_ParamDef, param_type, 12, 4) \
  U(PF_ParamDef, name, 16, 32) \
  U(PF_ParamDef, flags, 48, 4) \
  U(PF_ParamDef, u, 56, 120) \
  \
  U(PF_InteractCallbacks, checkout_param, 0 * 8, 8) \
  U(PF_InteractCallbacks, checkin_param, 1 * 8, 8) \
  U(PF_InteractCallbacks, add_param, 2 * 8, 8) \
  F(PF_InteractCallbacks, abort, 3 * 8, 8) \
  F(PF_InteractCallbacks, progress, 4 * 8, 8) \
  F(PF_InteractCallbacks, register_ui, 5 * 8, 8) \
  F(PF_InteractCallbacks, checkout_layer_audio, 6 * 8, 8) \
  F(PF_InteractCallbacks, checkin_layer_audio, 7 * 8, 8) \
  F(PF_InteractCallbacks, get_audio_data, 8 * 8, 8) \
  F(PF_InteractCallbacks, reserved_str, 9 * 8, 3 * 8) \
  F(PF_InteractCallbacks, reserved, 12 * 8, 10 * 8) \
  F(PF_SoundFormatInfo, rateF, 0, 8) \
  F(PF_SoundFormatInfo, num_channels, 8, 2) \
  F(PF_SoundFormatInfo, format, 10, 2) \
  F(PF_SoundFormatInfo, sample_size, 12, 2) \
  F(PF_SoundWorld, fi, 0, 16) \
  F(PF_SoundWorld, num_samples, 16, 4) \
  F(PF_SoundWorld, dataP, 24, 8) \
  \
  U(PF_InData, inter, 0, 176) \
  U(PF_InData, utils, 176, 8) \
  U(PF_InData, effect_ref, 184, 8) \
  F(PF_InData, quality, 192, 4) \
  F(PF_InData, version, 196, 4) \
  F(PF_InData, serial_num, 200, 4) \
  U(PF_InData, appl_id, 204, 4) \
  F(PF_InData, num_params, 208, 4) \
  F(PF_InData, reserved, 212, 4) \
  F(PF_InData, what_cpu, 216, 4) \
  F(PF_InData, what_fpu, 220, 4) \
  U(PF_InData, current_time, 224, 4) \
  U(PF_InData, time_step, 228, 4) \
  U(PF_InData, total_time, 232, 4) \
  F(PF_InData, local_time_step, 236, 4) \
  U(PF_InData, time_scale, 240, 4) \
  F(PF_InData, field, 244, 4) \
  F(PF_InData, shutter_angle, 248, 4) \
  U(PF_InData, width, 252, 4) \
  U(PF_InData, height, 256, 4) \
  F(PF_InData, extent_hint, 260, 16) \
  F(PF_InData, output_origin_x, 276, 4) \
  F(PF_InData, output_origin_y, 280, 4) \
  U(PF_InData, downsample_x, 284, 8) \
  U(PF_InData, downsample_y, 292, 8) \
  F(PF_InData, pixel_aspect_ratio, 300, 8) \
  F(PF_InData, in_flags, 308, 4) \
  F(PF_InData, global_data, 312, 8) \
  F(PF_InData, sequence_data, 320, 8) \
  F(PF_InData, frame_data, 328, 8) \
  F(PF_InData, start_sampL, 336, 4) \
  F(PF_InData, dur_sampL, 340, 4) \
  F(PF_InData, total_sampL, 344, 4) \
  F(PF_InData, src_snd, 352, 32) \
  U(PF_InData, pica_basicP, 384, 8) \
  F(PF_InData, pre_effect_source_origin_x, 392, 4) \
  F(PF_InData, pre_effect_source_origin_y, 396, 4) \
  F(PF_InData, shutter_phase, 400, 4) \
  \
  U(PF_OutData, my_version, 0, 4) \
  F(PF_OutData, name, 4, 32) \
  F(PF_OutData, global_data, 40, 8) \
  U(PF_OutData, num_params, 48, 4) \
  F(PF_OutData, sequence_data, 56, 8) \
  F(PF_OutData, flat_sdata_size, 64, 4) \
  F(PF_OutData, frame_data, 72, 8) \
  F(PF_OutData, width, 80, 4) \
  F(PF_OutData, height, 84, 4) \
  F(PF_OutData, origin, 88, 8) \
  U(PF_OutData, out_flags, 96, 4) \
  U(PF_OutData, return_msg, 100, 256) \
  F(PF_OutData, start_sampL, 356, 4) \
  F(PF_OutData, dur_sampL, 360, 4) \
  F(PF_OutData, dest_snd, 368, 32) \
  U(PF_OutData, out_flags2, 400, 4) \
  \
  U(PF_UserChangedParamExtra, param_index, 0, 4) \
  U(PF_RenderRequest, rect, 0, 16) \
  F(PF_RenderRequest, field, 16, 4) \
  F(PF_RenderRequest, channel_mask, 20, 4) \
  F(PF_RenderRequest, preserve_rgb_of_zero_alpha, 24, 1) \
  U(PF_CheckoutResult, result_rect, 0, 16) \
  U(PF_CheckoutResult, max_result_rect, 16, 16) \
  F(PF_CheckoutResult, par, 32, 8) \
  F(PF_CheckoutResult, solid, 40, 1) \
  F(PF_CheckoutResult, reservedB, 41, 3) \
  F(PF_CheckoutResult, ref_width, 44, 4) \
  F(PF_CheckoutResult, ref_height, 48, 4) \
  F(PF_CheckoutResult, reserved, 52, 24) \
  U(PF_PreRenderInput, output_request, 0, 44) \
  F(PF_PreRenderInput, bitdepth, 44, 2) \
  F(PF_PreRenderInput, gpu_data, 48, 8) \
  U(PF_PreRenderInput, what_gpu, 56, 4) \
  F(PF_PreRenderInput, device_index, 60, 4) \
  U(PF_PreRenderOutput, result_rect, 0, 16) \
  U(PF_PreRenderOutput, max_result_rect, 16, 16) \
  F(PF_PreRenderOutput, solid, 32, 1) \
  U(PF_PreRenderOutput, flags, 34, 2) \
  U(PF_PreRenderOutput, pre_render_data, 40, 8) \
  U(PF_PreRenderOutput, delete_pre_render_data_func, 48, 8) \
  U(PF_PreRenderExtra, input, 0, 8) \
  U(PF_PreRenderExtra, output, 8, 8) \
  U(PF_PreRenderExtra, cb, 16, 8) \
  U(PF_SmartRenderInput, output_request, 0, 44) \
  F(PF_SmartRenderInput, bitdepth, 44, 2) \
  U(PF_SmartRenderInput, pre_render_data, 48, 8) \
  F(PF_SmartRenderInput, gpu_data, 56, 8) \
  U(PF_SmartRenderInput, what_gpu, 64, 4) \
  U(PF_SmartRenderInput, device_index, 68, 4) \
  U(PF_SmartRenderExtra, input, 0, 8) \
  U(PF_SmartRenderExtra, cb, 8, 8) \
  U(PF_GPUDeviceSetupInput, what_gpu, 0, 4) \
  F(PF_GPUDeviceSetupInput, device_index, 4, 4) \
  F(PF_GPUDeviceSetupOutput, gpu_data, 0, 8) \
  U(PF_GPUDeviceSetupExtra, input, 0, 8) \
  F(PF_GPUDeviceSetupExtra, output, 8, 8) \
  U(PF_GPUDeviceInfo, device_framework, 0, 4) \
  F(PF_GPUDeviceInfo, compatibleB, 4, 1) \
  F(PF_GPUDeviceInfo, platformPV, 8, 8) \
  F(PF_GPUDeviceInfo, devicePV, 16, 8) \
  U(PF_GPUDeviceInfo, contextPV, 24, 8) \
  U(PF_GPUDeviceInfo, command_queuePV, 32, 8) \
  F(PF_GPUDeviceInfo, offscreen_opengl_contextPV, 40, 8) \
  F(PF_GPUDeviceInfo, offscreen_opengl_devicePV, 48, 8) \
  \
  U(_PF_UtilCallbacks, copy, 8 * 8, 8) \
  U(SPBasicSuite, AcquireSuite, 0 * 8, 8) \
  U(SPBasicSuite, ReleaseSuite, 1 * 8, 8) \
  U(PF_PreRenderCallbacks, checkout_layer, 0 * 8, 8) \
  U(PF_SmartRenderCallbacks, checkout_layer_pixels, 0 * 8, 8) \
  U(PF_SmartRenderCallbacks, checkin_layer_pixels, 1 * 8, 8) \
  U(PF_SmartRenderCallbacks, checkout_output, 2 * 8, 8) \
  U(PF_WorldSuite2, PF_GetPixelFormat, 2 * 8, 8) \
  U(PF_PixelFormatSuite1, AddSupportedPixelFormat, 0 * 8, 8) \
  U(PF_PixelFormatSuite1, ClearSupportedPixelFormats, 1 * 8, 8) \
  U(PF_PixelFormatSuite1, GetPixelFormat, 4 * 8, 8) \
  U(PF_TransitionSuite1, RegisterTransitionInputParam, 0 * 8, 8) \
  U(PF_UtilitySuite4, EffectWantsCheckedOutFramesToMatchRenderPixelFormat, 12 * 8, 8) \
  U(PF_GPUDeviceSuite1, GetDeviceInfo, 1 * 8, 8) \
  U(PF_GPUDeviceSuite1, GetGPUWorldData, 12 * 8, 8) \
  \
  /* ---- Premiere Pro ---- */ \
  U(prRect, left, 0, 4) \
  U(prRect, top, 4, 4) \
  U(prRect, right, 8, 4) \
  U(prRect, bottom, 12, 4) \
  F(piSuites, piInterfaceVer, 0, 4) \
  F(piSuites, memFuncs, 4, 8) \
  F(piSuites, windFuncs, 12, 8) \
  F(piSuites, ppixFuncs, 20, 8) \
  U(piSuites, utilFuncs, 28, 8) \
  F(piSuites, timelineFuncs, 36, 8) \
  U(PlugUtilFuncs, getSPBasicSuite, 7 * 8, 8) \
  U(PrGPUFilterInstance, piSuites, 0, 8) \
  U(PrGPUFilterInstance, inDeviceIndex, 8, 4) \
  F(PrGPUFilterInstance, inTimelineID, 12, 4) \
  U(PrGPUFilterInstance, inNodeID, 16, 4) \
  U(PrGPUFilterInstance, ioPrivatePluginData, 20, 8) \
  U(PrGPUFilterInstance, outIsRealtime, 28, 4) \
  U(PrGPUFilterRenderParams, inClipTime, 0, 8) \
  U(PrGPUFilterRenderParams, inSequenceTime, 8, 8) \
  U(PrGPUFilterRenderParams, inQuality, 16, 4) \
  U(PrGPUFilterRenderParams, inDownsampleFactorX, 20, 4) \
  U(PrGPUFilterRenderParams, inDownsampleFactorY, 24, 4) \
  U(PrGPUFilterRenderParams, inRenderWidth, 28, 4) \
  U(PrGPUFilterRenderParams, inRenderHeight, 32, 4) \
  F(PrGPUFilterRenderParams, inRenderPARNum, 36, 4) \
  F(PrGPUFilterRenderParams, inRenderPARDen, 40, 4) \
  F(PrGPUFilterRenderParams, inRenderFieldType, 44, 4) \
  U(PrGPUFilterRenderParams, inRenderTicksPerFrame, 48, 8) \
  F(PrGPUFilterRenderParams, inRenderField, 56, 4) \
  U(PrGPUFilterFrameDependency, outDependencyType, 0, 4) \
  U(PrGPUFilterFrameDependency, outTrackID, 4, 4) \
  U(PrGPUFilterFrameDependency, outSequenceTime, 8, 8) \
  F(PrGPUFilterFrameDependency, outPrecomputePixelFormat, 16, 4) \
  F(PrGPUFilterFrameDependency, outPrecomputeFrameWidth, 20, 4) \
  F(PrGPUFilterFrameDependency, outPrecomputeFrameHeight, 24, 4) \
  F(PrGPUFilterFrameDependency, outPrecomputeFramePARNumerator, 28, 4) \
  F(PrGPUFilterFrameDependency, outPrecomputeFramePARDenominator, 32, 4) \
  F(PrGPUFilterFrameDependency, outPrecomputeFrameFieldType, 36, 4) \
  F(PrGPUFilterFrameDependency, outPrecomputeCustomDataSize, 40, 8) \
  F(PrGPUFilterFrameDependency, outNeedsFieldSeparation, 48, 4) \
  F(PrGPUFilterFrameDependency, outReadIncomingTransition, 52, 4) \
  U(PrGPUFilter, CreateInstance, 0 * 8, 8) \
  U(PrGPUFilter, DisposeInstance, 1 * 8, 8) \
  U(PrGPUFilter, GetFrameDependencies, 2 * 8, 8) \
  U(PrGPUFilter, Precompute, 3 * 8, 8) \
  U(PrGPUFilter, Render, 4 * 8, 8) \
  U(PrGPUFilterInfo, outInterfaceVersion, 0, 4) \
  U(PrGPUFilterInfo, outMatchName, 4, 16) \
  U(PrGPUDeviceInfo, outDeviceFramework, 0, 4) \
  U(PrGPUDeviceInfo, outMeetsMinimumRequirementsForAcceleration, 4, 4) \
  F(PrGPUDeviceInfo, outPlatformHandle, 8, 8) \
  F(PrGPUDeviceInfo, outDeviceHandle, 16, 8) \
  U(PrGPUDeviceInfo, outContextHandle, 24, 8) \
  U(PrGPUDeviceInfo, outCommandQueueHandle, 32, 8) \
  F(PrGPUDeviceInfo, outOffscreenOpenGLContextHandle, 40, 8) \
  F(PrGPUDeviceInfo, outOffscreenOpenGLDeviceHandle, 48, 8) \
  U(PrParam, mType, 0, 4) \
  U(PrParam, mInt8, 4, 1) \
  U(PrParam, mInt16, 4, 2) \
  U(PrParam, mInt32, 4, 4) \
  U(PrParam, mInt64, 4, 8) \
  U(PrParam, mFloat32, 4, 4) \
  U(PrParam, mFloat64, 4, 8) \
  U(PrParam, mBool, 4, 1) \
  F(PrParam, mPoint, 4, 16) \
  F(PrParam, mGuid, 4, 37) \
  F(PrParam, mMemoryPtr, 4, 8) \
  U(PrSDKGPUDeviceSuite, GetDeviceInfo, 1 * 8, 8) \
  U(PrSDKGPUDeviceSuite, CreateGPUPPix, 10 * 8, 8) \
  U(PrSDKGPUDeviceSuite, GetGPUPPixData, 11 * 8, 8) \
  U(PrSDKPPixSuite, Dispose, 0 * 8, 8) \
  U(PrSDKPPixSuite, GetBounds, 2 * 8, 8) \
  U(PrSDKPPixSuite, GetRowBytes, 3 * 8, 8) \
  U(PrSDKPPixSuite, GetPixelAspectRatio, 4 * 8, 8) \
  U(PrSDKPPixSuite, GetPixelFormat, 5 * 8, 8) \
  U(PrSDKPPix2Suite, GetFieldOrder, 3 * 8, 8) \
  U(PrSDKVideoSegmentSuite, GetNodeProperty, 15 * 8, 8) \
  U(PrSDKVideoSegmentSuite, GetParamCount, 16 * 8, 8) \
  U(PrSDKVideoSegmentSuite, GetParam, 17 * 8, 8) \
  U(PrSDKMemoryManagerSuite, PrDisposePtr, 11 * 8, 8)

// Values exchanged with the hosts: C(name, value) (32 bits each).
#define TANDRELL_PUBLISHED_CONSTANTS(C) \
  C(PF_Err_NONE, 0) \
  C(PF_Err_OUT_OF_MEMORY, 4) \
  C(PF_Err_INTERNAL_STRUCT_DAMAGED, 512) \
  C(PF_Err_INVALID_INDEX, 513) \
  C(PF_Err_UNRECOGNIZED_PARAM_TYPE, 514) \
  C(PF_Err_INVALID_CALLBACK, 515) \
  C(PF_Err_BAD_CALLBACK_PARAM, 516) \
  C(PF_Interrupt_CANCEL, 517) \
  C(kSPNoError, 0) \
  C(PF_Cmd_ABOUT, 0) \
  C(PF_Cmd_GLOBAL_SETUP, 1) \
  C(PF_Cmd_GLOBAL_SETDOWN, 3) \
  C(PF_Cmd_PARAMS_SETUP, 4) \
  C(PF_Cmd_SEQUENCE_SETUP, 5) \
  C(PF_Cmd_SEQUENCE_RESETUP, 6) \
  C(PF_Cmd_SEQUENCE_FLATTEN, 7) \
  C(PF_Cmd_SEQUENCE_SETDOWN, 8) \
  C(PF_Cmd_FRAME_SETUP, 10) \
  C(PF_Cmd_RENDER, 11) \
  C(PF_Cmd_FRAME_SETDOWN, 12) \
  C(PF_Cmd_USER_CHANGED_PARAM, 13) \
  C(PF_Cmd_UPDATE_PARAMS_UI, 14) \
  C(PF_Cmd_SMART_PRE_RENDER, 23) \
  C(PF_Cmd_SMART_RENDER, 24) \
  C(PF_Cmd_SMART_RENDER_GPU, 31) \
  C(PF_Cmd_GPU_DEVICE_SETUP, 32) \
  C(PF_Cmd_GPU_DEVICE_SETDOWN, 33) \
  C(PF_OutFlag_WIDE_TIME_INPUT, 0x2) \
  C(PF_OutFlag_NON_PARAM_VARY, 0x4) \
  C(PF_OutFlag_FORCE_RERENDER, 0x400000) \
  C(PF_OutFlag_DEEP_COLOR_AWARE, 0x2000000) \
  C(PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG, 0x8) \
  C(PF_OutFlag2_SUPPORTS_SMART_RENDER, 0x400) \
  C(PF_OutFlag2_FLOAT_COLOR_AWARE, 0x1000) \
  C(PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0x2000000) \
  C(PF_OutFlag2_SUPPORTS_THREADED_RENDERING, 0x8000000) \
  C(PF_ParamFlag_CANNOT_TIME_VARY, 0x2) \
  C(PF_ParamFlag_START_COLLAPSED, 0x20) \
  C(PF_ParamFlag_SUPERVISE, 0x40) \
  C(PF_PUI_INVISIBLE, 0x200) \
  C(PF_ChangeFlag_CHANGED_VALUE, 1) \
  C(PF_ValueDisplayFlag_PERCENT, 1) \
  C(PF_WorldFlag_DEEP, 1) \
  C(PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS, 1) \
  C(PF_RenderOutputFlag_GPU_RENDER_POSSIBLE, 2) \
  C(PF_LayerDefault_MYSELF, -1) \
  C(PF_LayerDefault_NONE, 0) \
  C(PF_GPU_Framework_NONE, 0) \
  C(PF_GPU_Framework_OPENCL, 1) \
  C(PF_GPU_Framework_METAL, 2) \
  C(PF_GPU_Framework_CUDA, 3) \
  C(PF_GPU_Framework_DIRECTX, 4) \
  C(PF_Param_LAYER, 0) \
  C(PF_Param_SLIDER, 1) \
  C(PF_Param_FIX_SLIDER, 2) \
  C(PF_Param_ANGLE, 3) \
  C(PF_Param_CHECKBOX, 4) \
  C(PF_Param_COLOR, 5) \
  C(PF_Param_POINT, 6) \
  C(PF_Param_POPUP, 7) \
  C(PF_Param_CUSTOM, 8) \
  C(PF_Param_NO_DATA, 9) \
  C(PF_Param_FLOAT_SLIDER, 10) \
  C(PF_Param_ARBITRARY_DATA, 11) \
  C(PF_Param_PATH, 12) \
  C(PF_Param_GROUP_START, 13) \
  C(PF_Param_GROUP_END, 14) \
  C(PF_Param_BUTTON, 15) \
  C(PF_PixelFormat_ARGB32, 1650946657) \
  C(PF_PixelFormat_ARGB64, 909206881) \
  C(PF_PixelFormat_ARGB128, 842229089) \
  C(PF_PixelFormat_GPU_BGRA128, 1094992704) \
  C(PF_PixelFormat_INVALID, 1717854562) \
  C(PrPixelFormat_BGRA_4444_8u, 1634887522) \
  C(PrPixelFormat_BGRX_4444_8u, 2020763490) \
  C(PrPixelFormat_BGRA_4444_32f, 1634879298) \
  C(PrPixelFormat_BGRX_4444_32f, 2020755266) \
  C(PF_MAX_EFFECT_PARAM_NAME_LEN, 31) \
  C(PF_MAX_PARAM_VALUE_LEN, 31) \
  C(PF_MAX_PARAM_DESCRIPTION_LEN, 31) \
  C(suiteError_NoError, 0) \
  C(suiteError_Fail, 0x80000000) \
  C(suiteError_InvalidParms, 0x80000001) \
  C(suiteError_NotImplemented, 0x80000004)

// The Premiere Pro GPU filter's own values (premiere_gpu.h): C(name, value).
#define TANDRELL_PUBLISHED_PREMIERE_CONSTANTS(C) \
  C(PrPixelFormat_GPU_BGRA_4444_32f, 1094992704) \
  C(PrPixelFormat_GPU_BGRA_4444_16f, 1631863616) \
  C(PrGPUDeviceFramework_CUDA, 0) \
  C(PrGPUDeviceFramework_OpenCL, 1) \
  C(PrGPUDependency_InputFrame, 1) \
  C(kPrParamType_Int8, 1) \
  C(kPrParamType_Int16, 2) \
  C(kPrParamType_Int32, 3) \
  C(kPrParamType_Int64, 4) \
  C(kPrParamType_Float32, 5) \
  C(kPrParamType_Float64, 6) \
  C(kPrParamType_Bool, 7)

// The same numbers by name, for the test hosts: published::PrParam::mInt32 is
// {4, 4}, published::PrParam::bytes is 41.
namespace published {

// Where one field or table slot sits in its record. The generated constants fill it by position as
// {at, size}, so the order of the two members matters: swapping them would still compile and would
// exchange offset and size in each constant. Brace initialization also rejects a negative number
// in the lists, because it would have to narrow to std::size_t. The type has to stay in published,
// outside the record namespaces, since the constants inside those find it by looking outwards. It
// must also be declared before the lists are expanded below.
struct Field {
  // Both are in bytes, with offset counted from the start of the record. An array counts as one
  // field of its full size: PF_OutData::return_msg is {100, 256} and ends at 356, where
  // start_sampL begins. Adding the two does not always give the next offset, because naturally
  // aligned records have padding: PF_OutData::name is {4, 32} and ends at 36, but global_data
  // starts at 40. In a packed record such as piSuites there is no gap: piInterfaceVer is {0, 4}
  // and memFuncs starts at 4. Union members share an offset: PrParam::mInt8 and mFloat64 both
  // start at 4.
  std::size_t offset, bytes;
};

// Turns a list entry into a namespace named after the record, holding its size and alignment. The
// parameters are called size and alignment because a parameter named bytes or align would be
// replaced inside the body too and spoil the constant's name. A field must not be called bytes or
// align either, as it would land in the same namespace. An align of 0, as for PF_LRect, means that
// no alignment was given, so test for it before comparing with alignof. The constants are inline
// so that each source file including the header shares one definition.
#define TANDRELL_PUBLISHED_RECORD_(record, size, alignment) \
  namespace record {                                        \
  inline constexpr std::size_t bytes = size;                \
  inline constexpr std::size_t align = alignment;           \
  }
// Reopens the record's namespace and adds one constant named after the field. Namespaces of the
// same name merge, so the fields join bytes and align as long as the record is spelled the same
// way in both lists; another spelling would simply open a second namespace. Listing a field twice
// for one record is a redefinition and stops the build. The offset may be an expression: 12 * 8
// for PF_GPUDeviceSuite1::GetGPUWorldData gives {96, 8}, and dividing the offset by 8 gives back
// slot 12. Parameter field and type Field differ only in case, which keeps the type name from
// being replaced.
#define TANDRELL_PUBLISHED_FIELD_(record, field, at, size) \
  namespace record {                                       \
  inline constexpr Field field{at, size};                  \
  }
// Expands the lists into constants; this has to stand after both helper macros and before their
// #undef. Records and tables share one helper, so a table's bytes is the host's full size:
// SPBasicSuite::bytes is 7 * 8 = 56 although only slots 0 and 1 are listed as fields. U and F also
// get the same helper, so the constants no longer show whether the plug-in uses a field. Being
// inside published, a namespace such as PF_InData can exist beside a global type of that name. The
// two lists of constants are not expanded here and remain available only as macros.
TANDRELL_PUBLISHED_RECORDS(TANDRELL_PUBLISHED_RECORD_)
TANDRELL_PUBLISHED_TABLES(TANDRELL_PUBLISHED_RECORD_)
TANDRELL_PUBLISHED_FIELDS(TANDRELL_PUBLISHED_FIELD_, TANDRELL_PUBLISHED_FIELD_)
#undef TANDRELL_PUBLISHED_RECORD_
#undef TANDRELL_PUBLISHED_FIELD_

}  // namespace published
