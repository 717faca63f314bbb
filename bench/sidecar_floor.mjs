// The floor of the local model sidecar's generation (bench/
// local_model_sidecar_bench.cpp): node-llama-cpp's own LlamaChatSession.prompt
// in this one Node process, with no pipe and no JSON, on the same model file,
// settings, chat template and prompt as the sidecar; and the raw greedy rate
// of LlamaContextSequence.evaluate on the same model, the runtime's ceiling.
//
//   node sidecar_floor.mjs SIDECAR_DIR MODEL.gguf PROMPT MAX_TOKENS RUNS
//
// Prints one JSON line: {"loadModelMs","firstTokenMs":[...],"totalMs":[...],
// "tokens":[...],"evaluateTokensPerSecond"}.
import {join} from "node:path";
import {pathToFileURL} from "node:url";

const [sidecarDir, modelPath, prompt, maxTokensText, runsText] = process.argv.slice(2);
const maxTokens = Number(maxTokensText);
const runs = Number(runsText);
const {getLlama, LlamaChatSession, JinjaTemplateChatWrapper} =
    await import(pathToFileURL(join(sidecarDir, "node_modules/node-llama-cpp/dist/index.js")).href);

const llama = await getLlama({gpu: false, build: "never", logLevel: "error"});
const loadStart = performance.now();
const model = await llama.loadModel({modelPath, gpuLayers: 0});
const loadModelMs = performance.now() - loadStart;
const context = await model.createContext({contextSize: 1024, threads: 1, batchSize: 512});
const sequence = context.getSequence();
const wrapper = new JinjaTemplateChatWrapper({
    template: model.fileInfo.metadata.tokenizer.chat_template,
    reasoning: null,
    additionalRenderParameters: {enable_thinking: false}
});
const system = "You process private email entirely on this device.";

const firstTokenMs = [];
const totalMs = [];
const tokens = [];
for (let run = 0; run < runs; run++) {
    await sequence.clearHistory();
    const session = new LlamaChatSession({contextSequence: sequence, chatWrapper: wrapper, systemPrompt: system,
        autoDisposeSequence: false});
    let first = null;
    let count = 0;
    const start = performance.now();
    await session.prompt(prompt, {
        temperature: 0, topP: 0.9, topK: 0, minP: 0, repeatPenalty: {penalty: 1.05, lastTokens: 20}, maxTokens,
        onToken(chunk) {
            if (first === null) first = performance.now() - start;
            count += chunk.length;
        }
    });
    totalMs.push(performance.now() - start);
    firstTokenMs.push(first);
    tokens.push(count);
    session.dispose({disposeSequence: false});
}

// The ceiling: greedy evaluation of the rendered prompt's tokens, then one
// token at a time, without the chat session.
await sequence.clearHistory();
const rendered = wrapper.generateContextState({chatHistory: [
    {type: "system", text: system}, {type: "user", text: prompt}, {type: "model", response: []}
]}).contextText.tokenize(model.tokenizer);
let evaluated = 0;
let evaluateStart = null;
for await (const token of sequence.evaluate(rendered, {temperature: 0})) {
    void token;
    if (evaluateStart === null) evaluateStart = performance.now();
    else evaluated++;
    if (evaluated >= maxTokens - 1) break;
}
const evaluateTokensPerSecond = evaluated / ((performance.now() - evaluateStart) / 1000);
process.stdout.write(JSON.stringify({loadModelMs, firstTokenMs, totalMs, tokens, evaluateTokensPerSecond}) + "\n");
await context.dispose();
await model.dispose();
process.exit(0);
