#!/usr/bin/python3
"""Writes the depth test model, a stand-in with the depth model's contract.

Input "pixel_values": float {batch_size, 3, height, width} (planar RGB after the
ImageNet mean and std). Output "predicted_depth": float {batch_size, height / 2,
width / 2} (halves truncate), a known function of the input so that tests can
check what the runtime returns:

    depth[y][x] = BIAS + mean over the 2 x 2 block at (2y, 2x) of
                  WEIGHTS[0] * red + WEIGHTS[1] * green + WEIGHTS[2] * blue

Needs Debian's python3-onnx (apt-get install python3-onnx). Usage:
    /usr/bin/python3 tests/depth/make_test_model.py tests/depth/data/depth_test_model.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Keep in step with tests/depth/test_model.h.
WEIGHTS = [0.5, 0.25, -0.125]
BIAS = 0.0625


def main(path):
    weight = numpy_helper.from_array(np.array(WEIGHTS, dtype=np.float32).reshape(1, 3, 1, 1), "mix_weight")
    bias = numpy_helper.from_array(np.array([BIAS], dtype=np.float32), "mix_bias")
    axes = numpy_helper.from_array(np.array([1], dtype=np.int64), "channel_axis")
    nodes = [
        helper.make_node("Conv", ["pixel_values", "mix_weight", "mix_bias"], ["mixed"], kernel_shape=[1, 1]),
        helper.make_node("AveragePool", ["mixed"], ["pooled"], kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("Squeeze", ["pooled", "channel_axis"], ["predicted_depth"]),
    ]
    graph = helper.make_graph(
        nodes,
        "depth_test_model",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["batch_size", 3, "height", "width"])],
        [helper.make_tensor_value_info("predicted_depth", TensorProto.FLOAT, ["batch_size", "out_height", "out_width"])],
        initializer=[weight, bias, axes],
    )
    model = helper.make_model(graph, producer_name="tandrellfx-tests", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "depth_test_model.onnx")
