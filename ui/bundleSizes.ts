// Prints, after a build, every output file with its size and its stored size in the program's embedded asset
// table (Brotli at the packer's settings), and the table's total.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import type { Plugin } from "vite";

const TARGET_BYTES = 300 * 1024;

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

export function storedSizes(dir: string): { key: string; size: number; stored: number }[] {
  return files(dir)
    .map((path) => {
      const data = readFileSync(path);
      const stored = brotliCompressSync(data, {
        params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
      }).length;
      return { key: "/" + relative(dir, path).split("\\").join("/"), size: data.length, stored };
    })
    .sort((a, b) => a.key.localeCompare(b.key));
}

export function bundleSizes(): Plugin {
  let outDir = "dist";
  return {
    name: "tidewell-bundle-sizes",
    apply: "build",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const rows = storedSizes(outDir);
      const width = Math.max(...rows.map((r) => r.key.length));
      const kb = (n: number) => `${(n / 1024).toFixed(1).padStart(8)} KB`;
      console.log(`\nembedded asset table (${rows.length} files):`);
      for (const r of rows) console.log(`  ${r.key.padEnd(width)} ${kb(r.size)} served ${kb(r.stored)} stored`);
      const served = rows.reduce((n, r) => n + r.size, 0);
      const stored = rows.reduce((n, r) => n + r.stored, 0);
      console.log(
        `  ${"total".padEnd(width)} ${kb(served)} served ${kb(stored)} stored (target under ${TARGET_BYTES / 1024} KB)`,
      );
    },
  };
}
