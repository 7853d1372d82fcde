// Runs an ONNX graph on one float32 tensor with onnxruntime's CPU provider.
//   node run.js MODEL.onnx IN.f32 N C H W OUT.f32
// Writes the first output as raw float32 and prints its dimensions as JSON.
'use strict';
const fs = require('fs');
const ort = require('onnxruntime-node');

async function main(argv) {
  if (argv.length !== 7) {
    throw new Error('usage: node run.js MODEL.onnx IN.f32 N C H W OUT.f32');
  }
  const [model, input, ...rest] = argv;
  const dims = rest.slice(0, 4).map(Number);
  const out = rest[4];
  if (dims.some((d) => !Number.isInteger(d) || d < 1)) {
    throw new Error('dimensions must be positive integers');
  }
  const buf = fs.readFileSync(input);
  const count = dims.reduce((a, b) => a * b, 1);
  if (buf.length !== count * 4) {
    throw new Error(`${input}: ${buf.length} bytes, the dimensions need ${count * 4}`);
  }
  const data = new Float32Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length));
  const session = await ort.InferenceSession.create(model, { executionProviders: ['cpu'] });
  const result = await session.run({ [session.inputNames[0]]: new ort.Tensor('float32', data, dims) });
  const y = result[session.outputNames[0]];
  fs.writeFileSync(out, Buffer.from(y.data.buffer, y.data.byteOffset, y.data.byteLength));
  console.log(JSON.stringify(y.dims));
}

main(process.argv.slice(2)).catch((e) => {
  console.error(e.message);
  process.exit(1);
});
