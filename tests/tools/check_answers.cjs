// node check_answers.cjs NPM_DIR API_DOCUMENT EXCHANGE_LOG
//
// Holds every answer in EXCHANGE_LOG (one JSON line per exchange, the
// request and the answer as sent, in base64; tests/support/loopback_http.cc
// writes it) against the OpenAPI 3.1 document, dereferenced: the operation
// of the request's method and path, the status among the operation's
// responses, every header the response declares (present when required,
// its value against its schema), the content type among the declared ones
// and a JSON body against its schema, with ajv (JSON Schema 2020-12). A path
// the document does not list, and a method a listed path does not take, are
// held against the answers the document gives for them (NotFound, and
// x-method-not-allowed, with the refusals that come before any route). Prints
// the count and every answer that does not conform; exits 1 if there is any
// or if the log is empty.

'use strict';

const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [npmDir, documentPath, logPath] = process.argv.slice(2);
if (!npmDir || !documentPath || !logPath) {
  console.error('usage: node check_answers.cjs NPM_DIR API_DOCUMENT EXCHANGE_LOG');
  process.exit(2);
}
const npm = createRequire(path.join(path.resolve(npmDir), 'package.json'));
const Ajv2020 = npm('ajv/dist/2020').default;
const addFormats = npm('ajv-formats').default;
const { dereference } = npm('@apidevtools/json-schema-ref-parser');
const YAML = npm('yaml');

const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];
// The refusals that come before the route is known, answered on any path.
const BEFORE_ROUTING = { 400: 'BadRequest', 403: 'Forbidden', 413: 'ContentTooLarge', 503: 'PeerUnknown' };

function parseHead(text) {
  const lines = text.split('\r\n');
  const fields = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon > 0) fields.push([line.slice(0, colon).toLowerCase(), line.slice(colon + 1).trim()]);
  }
  return { first: lines[0], fields };
}

// The request line's method and path, after any empty lines; an
// absolute-form target as its path.
function requestOf(raw) {
  const text = raw.toString('latin1').replace(/^(\r\n)+/, '');
  const head = parseHead(text.slice(0, text.indexOf('\r\n\r\n')));
  const [method, target] = head.first.split(' ');
  let pathOnly = (target || '').split('?')[0];
  const absolute = /^http:\/\/[^/?]+(.*)$/i.exec(pathOnly);
  if (absolute) pathOnly = absolute[1] || '/';
  return { method: method || '', path: pathOnly };
}

function answerOf(raw) {
  const end = raw.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const head = parseHead(raw.subarray(0, end).toString('latin1'));
  const status = /^HTTP\/1\.1 (\d{3}) /.exec(head.first);
  if (!status) return null;
  return { status: Number(status[1]), fields: head.fields, body: raw.subarray(end + 4) };
}

function templateMatcher(template) {
  const pattern = template.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{[^}]+\}/g, '[^/]+');
  return new RegExp(`^${pattern}$`);
}

function mediaTypeMatches(declared, actual) {
  if (declared === actual) return true;
  return declared.endsWith('/*') && actual.startsWith(declared.slice(0, -1));
}

// A header's text as its schema's type, so that "120" holds as an integer.
function headerValue(schema, text) {
  if (schema && (schema.type === 'integer' || schema.type === 'number') && /^-?\d+(\.\d+)?$/.test(text)) {
    return Number(text);
  }
  return text;
}

async function main() {
  // Resolved from the document's own place, for the schemas it refers to.
  const document = await dereference(path.resolve(documentPath), YAML.parse(fs.readFileSync(documentPath, 'utf8')));
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  addFormats(ajv);
  const compiled = new Map();
  const validatorFor = (schema) => {
    if (!compiled.has(schema)) compiled.set(schema, ajv.compile(schema));
    return compiled.get(schema);
  };
  const routes = Object.entries(document.paths).map(([template, item]) => ({
    template,
    item,
    matches: templateMatcher(template),
  }));
  const responses = document.components.responses;

  const lines = fs.existsSync(logPath) ? fs.readFileSync(logPath, 'utf8').split('\n').filter(Boolean) : [];
  const failures = [];
  const byOperation = new Map();
  let validated = 0;
  let cutShort = 0;
  for (const line of lines) {
    const exchange = JSON.parse(line);
    const request = requestOf(Buffer.from(exchange.request, 'base64'));
    const answer = answerOf(Buffer.from(exchange.answer, 'base64'));
    const where = `${request.method} ${request.path}`;
    const problems = [];
    validated += 1;
    if (!answer) {
      failures.push(`${where}: no HTTP/1.1 answer`);
      continue;
    }
    const method = request.method.toLowerCase();
    const route = routes.find((r) => r.matches.test(request.path));
    let response;
    let operationName;
    if (!route) {
      operationName = '(no such path)';
      response = answer.status === 404 ? responses.NotFound : responses[BEFORE_ROUTING[answer.status]];
    } else if (!METHODS.includes(method) || !route.item[method]) {
      operationName = `(${request.method} on ${route.template})`;
      response = answer.status === 405 ? document['x-method-not-allowed'] : responses[BEFORE_ROUTING[answer.status]];
    } else {
      const operation = route.item[method];
      operationName = operation.operationId;
      response = operation.responses[String(answer.status)];
    }
    const key = `${operationName} ${answer.status}`;
    byOperation.set(key, (byOperation.get(key) || 0) + 1);
    if (!response) {
      failures.push(`${where}: status ${answer.status} is not declared for ${operationName}`);
      continue;
    }
    const field = (name) => {
      const found = answer.fields.filter(([n]) => n === name.toLowerCase());
      return found.length === 1 ? found[0][1] : found.length === 0 ? undefined : null;
    };
    for (const [name, header] of Object.entries(response.headers || {})) {
      const value = field(name);
      if (value === null) {
        problems.push(`header ${name} appears more than once`);
      } else if (value === undefined) {
        if (header.required) problems.push(`required header ${name} is missing`);
      } else if (header.schema) {
        const validate = validatorFor(header.schema);
        if (!validate(headerValue(header.schema, value))) {
          problems.push(`header ${name}: ${JSON.stringify(value)} ${ajv.errorsText(validate.errors)}`);
        }
      }
    }
    const contentType = field('content-type');
    const mediaType = typeof contentType === 'string' ? contentType.split(';')[0].trim().toLowerCase() : undefined;
    const headOnly = method === 'head';
    // Cut short on purpose (chunked, no last chunk): the head is held to the
    // document, the partial body is not a document to validate.
    if (exchange.cutShort) {
      cutShort += 1;
      if (field('transfer-encoding') !== 'chunked') problems.push('cut short without chunked framing');
      if (problems.length > 0) failures.push(`${where} -> ${answer.status} (${operationName}): ${problems.join('; ')}`);
      continue;
    }
    if (headOnly && answer.body.length > 0) problems.push('an answer to HEAD has a body');
    if (!response.content) {
      if (answer.body.length > 0) problems.push('a body where the document declares none');
    } else if (!headOnly || mediaType !== undefined) {
      const declared = Object.keys(response.content);
      const media = declared.find((d) => mediaType !== undefined && mediaTypeMatches(d, mediaType));
      if (!media) {
        problems.push(`content type ${contentType} is not among ${declared.join(', ')}`);
      } else if (!headOnly && media === 'application/json') {
        let body;
        try {
          body = JSON.parse(answer.body.toString('utf8'));
        } catch (error) {
          problems.push(`the body is not JSON: ${error.message}`);
        }
        const schema = response.content[media].schema;
        if (body !== undefined && schema) {
          const validate = validatorFor(schema);
          if (!validate(body)) problems.push(`body: ${ajv.errorsText(validate.errors)}`);
        }
      }
    }
    if (problems.length > 0) failures.push(`${where} -> ${answer.status} (${operationName}): ${problems.join('; ')}`);
  }

  for (const [key, count] of [...byOperation.entries()].sort()) console.log(`  ${count}\t${key}`);
  if (cutShort > 0) console.log(`${cutShort} of them cut short on purpose, their heads checked and not their bodies.`);
  console.log(`${validated} answers validated against ${documentPath}, ${failures.length} not conforming.`);
  for (const failure of failures) console.log(`NOT CONFORMING: ${failure}`);
  if (validated === 0) console.log('No answers were logged.');
  process.exit(validated === 0 || failures.length > 0 ? 1 : 0);
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(2);
});
