// Node's Brotli decoder on the given file, for as many CPU seconds as given:
// decoded MB per CPU-second, the figure bench/assets.sh sets beside ours.
import { brotliDecompressSync } from 'node:zlib';
import { readFileSync } from 'node:fs';

const packed = readFileSync(process.argv[2]);
const budget = Number(process.argv[3] ?? 2);
const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
let bytes = 0;
let n = 0;
const start = cpu();
let now = start;
while (now - start < budget) {
  for (let i = 0; i < 16; ++i) { bytes += brotliDecompressSync(packed).length; ++n; }
  now = cpu();
}
const secs = now - start;
console.log(`node brotli    ${'(same packed bytes)'.padEnd(40)} ${(n / secs).toFixed(0).padStart(9)} dec/CPU-s  ${(bytes / secs / 1e6).toFixed(1).padStart(7)} MB/s  (${bytes / n} bytes each)`);
