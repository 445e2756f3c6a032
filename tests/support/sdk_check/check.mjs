// Replays every realistic OpenAI fixture through the official SDK against the fake model server
// and checks that the SDK reads the same text pieces, tool calls and usage as the fixture says
// our client must read, and that it raises on the fixture with an error line.
//   node check.mjs <fake_model_server> <fixtures/openai>
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';
import path from 'node:path';
import OpenAI from 'openai';

const [serverProgram, fixtureDir] = process.argv.slice(2);
if (!serverProgram || !fixtureDir) {
  console.error('usage: node check.mjs <fake_model_server> <fixtures/openai>');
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

async function readStream(client) {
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

async function readWhole(client) {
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

let failures = 0;
let checked = 0;
for (const name of readdirSync(fixtureDir).sort()) {
  const file = path.join(fixtureDir, name);
  const fixture = JSON.parse(readFileSync(file, 'utf8'));
  if (!fixture.sdk) continue;
  checked += 1;
  const server = startServer(file);
  const port = await server.port;
  const client = new OpenAI({ apiKey: 'sk-test', baseURL: `http://127.0.0.1:${port}/v1`, maxRetries: 0, timeout: 60000 });
  const expect = fixture.expect;
  const problems = [];
  try {
    const seen = name.startsWith('stream_') ? await readStream(client) : await readWhole(client);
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
    else if (!(error instanceof OpenAI.APIError)) problems.push(`the SDK failed otherwise: ${error.message}`);
  }
  const sent = await server.request;
  if (!sent || sent.path !== '/v1/chat/completions' || sent.headers.authorization !== 'Bearer sk-test') {
    problems.push(`unexpected request ${JSON.stringify(sent)}`);
  }
  server.stop();
  if (problems.length) {
    failures += 1;
    console.error(`FAIL ${name}\n  ${problems.join('\n  ')}`);
  } else {
    console.log(`ok   ${name}`);
  }
}
if (checked === 0) {
  console.error('no fixture was checked');
  process.exit(1);
}
process.exit(failures ? 1 : 0);
