// Replays every realistic fixture of the three services through each service's official SDK
// against the fake model server and checks that the SDK reads the same text pieces, tool calls,
// usage and finish reason as the fixture says our client must read, and that it raises on the
// fixtures with an error. The Anthropic and Gemini SDKs also send the paired tool calls and
// results our client sends, unchanged, and the Gemini SDK sends its key in a header.
//   node check.mjs <fake_model_server> <fixtures>
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';
import path from 'node:path';
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';
import { GoogleGenAI } from '@google/genai';

const [serverProgram, fixtureDir] = process.argv.slice(2);
if (!serverProgram || !fixtureDir) {
  console.error('usage: node check.mjs <fake_model_server> <fixtures>');
  process.exit(2);
}

// Starts the fake server on a fixture; resolves with its port and its logged requests.
function startServer(fixture) {
  const child = spawn(serverProgram, [fixture], { stdio: ['pipe', 'pipe', 'inherit'] });
  let firstRequest;
  const request = new Promise((resolve) => { firstRequest = resolve; });
  const lines = createInterface({ input: child.stdout });
  const port = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`fake server ended with ${code}`)));
    lines.on('line', (line) => {
      const event = JSON.parse(line);
      if (event.event === 'listening') resolve(event.port);
      if (event.event === 'request') firstRequest(event);
    });
  });
  return { port, request, stop: () => child.stdin.end() };
}

function gatherCalls(byIndex) {
  return [...byIndex.entries()]
    .sort(([a], [b]) => a - b)
    .map(([, call]) => ({ id: call.id, name: call.name, arguments: JSON.parse(call.arguments || '{}') }));
}

async function readOpenAiStream(client) {
  const seen = { text: [], toolCalls: [], usage: null, content: '', finishReason: null };
  const byIndex = new Map();
  const stream = await client.chat.completions.create({
    model: 'gpt-4o',
    messages: [{ role: 'user', content: 'hi' }],
    stream: true,
    stream_options: { include_usage: true },
  });
  for await (const chunk of stream) {
    if (chunk.usage) {
      seen.usage = { inputTokens: chunk.usage.prompt_tokens, outputTokens: chunk.usage.completion_tokens };
    }
    const choice = chunk.choices?.[0];
    if (!choice) continue;
    if (choice.finish_reason) seen.finishReason = choice.finish_reason;
    const delta = choice.delta ?? {};
    if (typeof delta.content === 'string' && delta.content !== '') {
      seen.text.push(delta.content);
      seen.content += delta.content;
    }
    for (const fragment of delta.tool_calls ?? []) {
      const call = byIndex.get(fragment.index) ?? { id: '', name: '', arguments: '' };
      if (fragment.id) call.id = fragment.id;
      call.name += fragment.function?.name ?? '';
      call.arguments += fragment.function?.arguments ?? '';
      byIndex.set(fragment.index, call);
    }
  }
  seen.toolCalls = gatherCalls(byIndex);
  return seen;
}

async function readOpenAiWhole(client) {
  const answer = await client.chat.completions.create({
    model: 'gpt-4o',
    messages: [{ role: 'user', content: 'hi' }],
  });
  const message = answer.choices[0].message;
  return {
    content: message.content ?? '',
    toolCalls: (message.tool_calls ?? []).map((call) => ({
      id: call.id,
      name: call.function.name,
      arguments: JSON.parse(call.function.arguments),
    })),
    usage: { inputTokens: answer.usage.prompt_tokens, outputTokens: answer.usage.completion_tokens },
    finishReason: answer.choices[0].finish_reason,
  };
}

async function readAnthropicStream(client) {
  const seen = { text: [], toolCalls: [], usage: null, content: '', finishReason: null };
  const blocks = new Map();
  let input = 0;
  let output = 0;
  const stream = await client.messages.create({
    model: 'claude-3-5-sonnet-20241022',
    max_tokens: 100,
    messages: [{ role: 'user', content: 'hi' }],
    stream: true,
  });
  for await (const event of stream) {
    if (event.type === 'message_start') input = event.message.usage?.input_tokens ?? 0;
    if (event.type === 'message_delta') {
      output = event.usage?.output_tokens ?? output;
      if (event.delta?.stop_reason) seen.finishReason = event.delta.stop_reason;
    }
    if (event.type === 'content_block_start') blocks.set(event.index, { ...event.content_block, json: '' });
    if (event.type === 'content_block_delta') {
      if (event.delta.type === 'text_delta' && event.delta.text !== '') {
        seen.text.push(event.delta.text);
        seen.content += event.delta.text;
      }
      if (event.delta.type === 'input_json_delta') blocks.get(event.index).json += event.delta.partial_json;
    }
    if (event.type === 'content_block_stop') {
      const block = blocks.get(event.index);
      if (block?.type === 'tool_use') {
        seen.toolCalls.push({ id: block.id, name: block.name, arguments: JSON.parse(block.json || '{}') });
      }
    }
  }
  if (input || output) seen.usage = { inputTokens: input, outputTokens: output };
  return seen;
}

async function readAnthropicWhole(client) {
  const answer = await client.messages.create({
    model: 'claude-3-5-sonnet-20241022',
    max_tokens: 100,
    messages: [{ role: 'user', content: 'hi' }],
  });
  return {
    content: answer.content.filter((b) => b.type === 'text').map((b) => b.text).join(''),
    toolCalls: answer.content.filter((b) => b.type === 'tool_use')
      .map((b) => ({ id: b.id, name: b.name, arguments: b.input })),
    usage: { inputTokens: answer.usage.input_tokens, outputTokens: answer.usage.output_tokens },
    finishReason: answer.stop_reason,
  };
}

// Gemini gives no call ids; the calls are compared by name and arguments.
function geminiPieces(response, seen) {
  const parts = response.candidates?.[0]?.content?.parts ?? [];
  for (const part of parts) {
    if (typeof part.text === 'string' && part.text !== '') {
      seen.text?.push(part.text);
      seen.content += part.text;
    }
    if (part.functionCall) seen.toolCalls.push({ name: part.functionCall.name, arguments: part.functionCall.args ?? {} });
  }
  const reason = response.candidates?.[0]?.finishReason;
  if (reason) seen.finishReason = reason;
  const usage = response.usageMetadata;
  if (usage) {
    seen.usage = { inputTokens: usage.promptTokenCount ?? 0, outputTokens: usage.candidatesTokenCount ?? 0 };
  }
}

async function readGoogleStream(client) {
  const seen = { text: [], toolCalls: [], usage: null, content: '', finishReason: null };
  const stream = await client.models.generateContentStream({ model: 'gemini-2.0-flash', contents: 'hi' });
  for await (const chunk of stream) geminiPieces(chunk, seen);
  return seen;
}

async function readGoogleWhole(client) {
  const seen = { toolCalls: [], usage: null, content: '', finishReason: null };
  geminiPieces(await client.models.generateContent({ model: 'gemini-2.0-flash', contents: 'hi' }), seen);
  return seen;
}

const services = {
  openai: {
    client: (port) => new OpenAI({ apiKey: 'sk-test', baseURL: `http://127.0.0.1:${port}/v1`, maxRetries: 0, timeout: 60000 }),
    readStream: readOpenAiStream,
    readWhole: readOpenAiWhole,
    isApiError: (error) => error instanceof OpenAI.APIError,
    sentWell: (sent) => sent.path === '/v1/chat/completions' && sent.headers.authorization === 'Bearer sk-test',
    callsKey: 'toolCalls',
  },
  anthropic: {
    client: (port) => new Anthropic({ apiKey: 'sk-ant-test', baseURL: `http://127.0.0.1:${port}`, maxRetries: 0, timeout: 60000 }),
    readStream: readAnthropicStream,
    readWhole: readAnthropicWhole,
    isApiError: (error) => error instanceof Anthropic.APIError,
    // The SDK sends its key as x-api-key or as a bearer token, with a version of its own.
    sentWell: (sent) => sent.path === '/v1/messages' &&
      (sent.headers['x-api-key'] === 'sk-ant-test' || sent.headers.authorization === 'Bearer sk-ant-test') &&
      typeof sent.headers['anthropic-version'] === 'string',
    callsKey: 'wireToolCalls',
  },
  google: {
    client: (port) => new GoogleGenAI({ apiKey: 'g-test', httpOptions: { baseUrl: `http://127.0.0.1:${port}`, apiVersion: 'v1beta', timeout: 60000 } }),
    readStream: readGoogleStream,
    readWhole: readGoogleWhole,
    isApiError: (error) => error instanceof Error,
    sentWell: (sent) => sent.path.startsWith('/v1beta/models/gemini-2.0-flash:') && !sent.path.includes('key=') &&
      sent.headers['x-goog-api-key'] === 'g-test',
    callsKey: 'wireToolCalls',
  },
};

// The paired calls and results our client writes, sent through the SDK: the fake must receive
// them unchanged.
async function sendPairing(serviceName, fixtureDir) {
  const pairing = JSON.parse(readFileSync(path.join(fixtureDir, 'pairing_request.json'), 'utf8'));
  const server = startServer(path.join(fixtureDir, 'complete_text_and_call.json'));
  const port = await server.port;
  const client = services[serviceName].client(port);
  let sent;
  if (serviceName === 'anthropic') {
    await client.messages.create({ model: 'claude-3-5-sonnet-20241022', max_tokens: 100, messages: pairing.messages });
    sent = JSON.parse((await server.request).body).messages;
    if (!isDeepStrictEqual(sent, pairing.messages)) return `the SDK sent ${JSON.stringify(sent)}`;
  } else {
    await client.models.generateContent({ model: 'gemini-2.0-flash', contents: pairing.contents });
    sent = JSON.parse((await server.request).body).contents;
    if (!isDeepStrictEqual(sent, pairing.contents)) return `the SDK sent ${JSON.stringify(sent)}`;
  }
  server.stop();
  return null;
}

let failures = 0;
let checked = 0;
const fixturesRoot = fixtureDir;
for (const serviceName of Object.keys(services)) {
  const service = services[serviceName];
  const dir = path.join(fixturesRoot, serviceName);
  for (const name of readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    const fixture = JSON.parse(readFileSync(file, 'utf8'));
    if (!fixture.sdk) continue;
    checked += 1;
    const server = startServer(file);
    const port = await server.port;
    const client = service.client(port);
    const expect = { ...fixture.expect, toolCalls: fixture.expect[service.callsKey] ?? fixture.expect.toolCalls };
    const problems = [];
    try {
      const seen = name.startsWith('stream_') ? await service.readStream(client) : await service.readWhole(client);
      if (expect.error) {
        problems.push('the SDK read the stream without raising');
      } else {
        for (const key of ['text', 'toolCalls', 'usage', 'content', 'finishReason']) {
          if (key in expect && !isDeepStrictEqual(seen[key], expect[key])) {
            problems.push(`${key}: SDK ${JSON.stringify(seen[key])}, fixture ${JSON.stringify(expect[key])}`);
          }
        }
      }
    } catch (error) {
      if (!expect.error) problems.push(`the SDK raised: ${error.message}`);
      else if (!service.isApiError(error)) problems.push(`the SDK failed otherwise: ${error.message}`);
    }
    const sent = await server.request;
    if (!sent || !service.sentWell(sent)) problems.push(`unexpected request ${JSON.stringify(sent)}`);
    server.stop();
    if (problems.length) {
      failures += 1;
      console.error(`FAIL ${serviceName}/${name}\n  ${problems.join('\n  ')}`);
    } else {
      console.log(`ok   ${serviceName}/${name}`);
    }
  }
  if (serviceName !== 'openai') {
    checked += 1;
    const problem = await sendPairing(serviceName, dir).catch((error) => `the SDK raised: ${error.message}`);
    if (problem) {
      failures += 1;
      console.error(`FAIL ${serviceName}/pairing_request.json\n  ${problem}`);
    } else {
      console.log(`ok   ${serviceName}/pairing_request.json`);
    }
  }
}
if (checked === 0) {
  console.error('no fixture was checked');
  process.exit(1);
}
process.exit(failures ? 1 : 0);
