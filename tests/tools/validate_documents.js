#!/usr/bin/env node
// Holds documents against the JSON Schemas in schemas/ with ajv (draft
// 2020-12), and against the same documents' schemas as the bridge's API
// document reaches them once its $refs are resolved, so that both paths to
// the one definition agree.
//
//   validate_documents.js --npm DIR --schemas DIR --openapi FILE --documents DIR [--require KIND]...
//
// Each file in --documents is named KIND-…: snapshot, catalog, board-records,
// assets or capture (a "missing-…" file records an output a successful run
// did not make). Every document must be valid, every KIND named with
// --require must have one, and each kind's first document, broken in the
// ways listed below, must be refused. The schemas themselves must compile in
// strict mode, fix their `format`, and describe every field.

"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { createRequire } = require("node:module");

const kinds = {
  snapshot: { schema: "snapshot.schema.json", component: "SnapshotManifest" },
  catalog: { schema: "catalog.schema.json", component: "CatalogReport" },
  "board-records": { schema: "board-records.schema.json", component: "NativeBoardRecords" },
  assets: { schema: "assets.schema.json", component: "AssetPreservationReport" },
  capture: { schema: "capture.schema.json", component: "Capture" },
};

// Ways to break a valid document, each of which its schema must refuse. A
// breakage that does not apply to the document at hand returns false.
const breakages = {
  snapshot: [
    ["another format", (d) => ((d.format = "orvalise.native-snapshot-2"), true)],
    ["no files", (d) => ((d.files = []), true)],
    ["a companion first", (d) => (d.files.reverse(), d.files.length > 1)],
    ["a role under another's name", (d) => ((d.files[0].snapshotName = "boards.db-wal"), true)],
    ["a size as text", (d) => ((d.files[0].bytes = String(d.files[0].bytes)), true)],
    ["an uppercase hash", (d) => ((d.files[0].sha256 = d.files[0].sha256.toUpperCase()), /[a-f]/.test(d.files[0].sha256))],
    ["an unknown key", (d) => ((d.files[0].modifiedAt = 0), true)],
  ],
  catalog: [
    ["another version", (d) => ((d.version = 2), true)],
    ["a time as text", (d) => d.boards.length > 0 && ((d.boards[0].modifiedAt = "2001-01-01"), true)],
    ["a null time", (d) => d.boards.length > 0 && ((d.boards[0].modifiedAt = null), true)],
    ["an uppercase id", (d) => d.boards.length > 0 && ((d.boards[0].id = d.boards[0].id.toUpperCase()), /[a-f]/.test(d.boards[0].id))],
    ["a negative count", (d) => d.boards.length > 0 && ((d.boards[0].objectCount = -1), true)],
    ["an unverified title that is not the generated name", (d) => d.boards.length > 0 && ((d.boards[0].titleStatus = "unverified"), (d.boards[0].displayName = "Plans"), true)],
    ["a second warning", (d) => ((d.warnings = ["a", "b"]), true)],
  ],
  "board-records": [
    ["a table missing", (d) => (d.tables.pop(), true)],
    ["tables out of order", (d) => (([d.tables[0], d.tables[1]] = [d.tables[1], d.tables[0]]), true)],
    ["a number as a JSON number", (d) => withCell(d, (c) => c.type === "integer", (c) => (c.value = Number(c.value)))],
    ["an integer with a leading zero", (d) => withCell(d, (c) => c.type === "integer", (c) => (c.value = "0" + c.value.replace("-", "")))],
    ["a real without its point", (d) => withCell(d, (c) => c.type === "real" && /^-?\d+\.0$/.test(c.value), (c) => (c.value = c.value.slice(0, -2)))],
    ["a null with a value", (d) => withCell(d, (c) => c.type === "null", (c) => (c.value = ""))],
    ["a text without its value", (d) => withCell(d, (c) => c.type === "text", (c) => delete c.value)],
    ["a blob not in base64", (d) => withCell(d, (c) => c.type === "blob", (c) => (c.value = "not base64!"))],
  ],
  assets: [
    ["another format", (d) => ((d.format = "orvalise.assets"), true)],
    ["a missing asset with a file", (d) => withAsset(d, "missing", (a) => ((a.file = "files/" + "0".repeat(64) + ".bin"), (a.bytes = 0), (a.sha256 = "0".repeat(64))))],
    ["a preserved asset without its file", (d) => withAsset(d, "preserved", (a) => delete a.file)],
    ["a file outside files/", (d) => withAsset(d, "preserved", (a) => (a.file = "../" + a.file))],
    ["an extension with a dot", (d) => withAsset(d, "preserved", (a) => (a.extension = ".png"))],
    ["a repeated role", (d) => withAsset(d, null, (a) => a.roles.length > 0 && (a.roles.push(a.roles[0]), true))],
    ["a warning of other words", (d) => ((d.warnings = ["some assets were missing"]), true)],
  ],
  capture: [
    ["another format", (d) => ((d.format = "orvalise.capture"), true)],
    ["no flavours", (d) => ((d.flavors = []), true)],
    ["bytes not in base64", (d) => ((d.flavors[0].base64 = "@@@@"), true)],
    ["a flavour without its type", (d) => (delete d.flavors[0].uti, true)],
  ],
};

function withCell(document, wanted, change) {
  for (const table of document.tables) {
    for (const row of table.rows) {
      const cell = row.find(wanted);
      if (cell) return change(cell), true;
    }
  }
  return false;
}

function withAsset(document, status, change) {
  const asset = document.assets.find((a) => status === null || a.status === status);
  return asset ? change(asset) !== false : false;
}

function parse(argv) {
  const options = { require: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${name} needs a value`);
    if (name === "--require") options.require.push(value);
    else if (["--npm", "--schemas", "--openapi", "--documents"].includes(name)) options[name.slice(2)] = value;
    else throw new Error(`unknown argument ${name}`);
  }
  for (const name of ["npm", "schemas", "openapi", "documents"]) {
    if (!options[name]) throw new Error(`--${name} is required`);
  }
  return options;
}

// Every field of the documents says what it means: the properties of the
// root and of each definition (the conditions that narrow them need not).
function undescribedFields(schema) {
  const missing = [];
  const objects = [["", schema], ...Object.entries(schema.$defs || {}).map(([n, s]) => [`$defs/${n}/`, s])];
  for (const [where, object] of objects) {
    for (const [name, field] of Object.entries(object.properties || {})) {
      if (typeof field.description !== "string" || field.description.length < 10) missing.push(where + name);
    }
  }
  return missing;
}

async function main() {
  const options = parse(process.argv.slice(2));
  const npm = createRequire(path.join(path.resolve(options.npm), "package.json"));
  const Ajv2020 = npm("ajv/dist/2020").default;
  const addFormats = npm("ajv-formats").default;
  const $RefParser = npm("@apidevtools/json-schema-ref-parser").default;
  const failures = [];

  const validators = {};
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  addFormats(ajv);
  const api = await $RefParser.dereference(path.resolve(options.openapi));
  const apiAjv = new Ajv2020({ strict: true, allErrors: true });
  addFormats(apiAjv);
  for (const [kind, { schema: file, component }] of Object.entries(kinds)) {
    const schema = JSON.parse(fs.readFileSync(path.join(options.schemas, file), "utf8"));
    if (schema.$schema !== "https://json-schema.org/draft/2020-12/schema") failures.push(`${file}: not a draft 2020-12 schema`);
    if (!schema.properties || schema.properties.format === undefined || schema.properties.format.const === undefined) {
      failures.push(`${file}: its format is not a const`);
    }
    for (const field of undescribedFields(schema)) failures.push(`${file}: ${field} is not described`);
    if (!api.components.schemas[component]) {
      failures.push(`openapi: no component ${component}`);
      continue;
    }
    validators[kind] = [
      [file, ajv.compile(schema)],
      [`openapi ${component}`, apiAjv.compile(api.components.schemas[component])],
    ];
  }

  const counts = {};
  const firsts = {};
  for (const name of fs.readdirSync(options.documents).sort()) {
    const file = path.join(options.documents, name);
    const kind = Object.keys(kinds).find((k) => name.startsWith(k + "-"));
    if (name.startsWith("missing-")) {
      failures.push(`${name}: a successful run made no ${fs.readFileSync(file, "utf8")}`);
      continue;
    }
    if (!kind) {
      failures.push(`${name}: not named for a kind of document`);
      continue;
    }
    let document;
    try {
      document = JSON.parse(fs.readFileSync(file, "utf8"));
    } catch (error) {
      failures.push(`${name}: not JSON: ${error.message}`);
      continue;
    }
    counts[kind] = (counts[kind] || 0) + 1;
    let valid = true;
    for (const [label, validate] of validators[kind] || []) {
      if (!validate(document)) {
        valid = false;
        failures.push(`${name} against ${label}: ${ajv.errorsText(validate.errors)}`);
      }
    }
    if (valid && !firsts[kind]) firsts[kind] = document;
  }
  for (const kind of options.require) {
    if (!counts[kind]) failures.push(`no ${kind} document was made`);
  }

  let broken = 0;
  for (const [kind, document] of Object.entries(firsts)) {
    for (const [what, breakIt] of breakages[kind]) {
      const copy = structuredClone(document);
      if (!breakIt(copy)) continue;
      broken += 1;
      for (const [label, validate] of validators[kind]) {
        if (validate(copy)) failures.push(`${kind} with ${what} was accepted by ${label}`);
      }
    }
  }

  const summary = Object.keys(kinds).map((k) => `${counts[k] || 0} ${k}`).join(", ");
  console.log(`Documents: ${summary}; ${broken} broken copies.`);
  for (const failure of failures) console.log(`FAIL ${failure}`);
  process.exit(failures.length ? 1 : 0);
}

main().catch((error) => {
  console.log(`FAIL ${error.stack || error}`);
  process.exit(1);
});
