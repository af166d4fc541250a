// SPDX-License-Identifier: Apache-2.0
// Runs the Khronos glTF-Validator on each file named on the command line and prints one JSON
// line per file: {"file", "errors", "warnings", "infos", "hints", "messages"} where messages
// lists the errors and warnings as "CODE at POINTER: message". Exit 0 when every file could be
// validated (whatever it holds), 1 when one could not be read.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function check(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(data)));
      }),
  });
  const issues = report.issues;
  const messages = issues.messages
    .filter((m) => m.severity <= 1)
    .map((m) => `${m.code} at ${m.pointer || m.offset || ''}: ${m.message}`);
  return {
    file,
    errors: issues.numErrors,
    warnings: issues.numWarnings,
    infos: issues.numInfos,
    hints: issues.numHints,
    messages,
  };
}

async function main() {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node validate.js FILE.gltf|FILE.glb...');
    process.exit(2);
  }
  let failed = false;
  for (const file of files) {
    try {
      console.log(JSON.stringify(await check(file)));
    } catch (e) {
      console.error(`${file}: ${e}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
}

main();
