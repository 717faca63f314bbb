// The local language model's runtime process: the mail client starts it,
// talks to it in JSON lines over stdio (one object a line, UTF-8) and ends
// it by closing its stdin. It runs one model at a time on the CPU through
// node-llama-cpp and keeps nothing between answers.
//
//   started                        {"ready":true,"runtime":"node-llama-cpp","version":"3.21.1"}
//   {"op":"load","id","path","contextSize","threads"}
//                                  {"id","ok":true,"architecture"} or
//                                  {"id","error":{"kind":"load","message"}}
//   {"op":"generate","id","system","prompt","maxTokens"}
//                                  {"id","piece":TEXT}... then
//                                  {"id","done":true,"tokens","firstTokenMs"}
//   {"op":"cancel","id","target"}  the target's generation stops:
//                                  {"id":TARGET,"cancelled":true}
//   {"op":"render","id","system","prompt"}
//                                  {"id","text"}: the prompt text the chat
//                                  template makes of the two (a test hook)
//   end of stdin                   exit 0
//
// A failed request answers {"id","error":{"kind","message"}} with kind
// "load", "generate" or "protocol". Requests run one after another in
// arrival order; a cancel acts at once. "path" is a model file, or a folder
// whose ".gguf" file that sorts first is loaded (a split set names its
// first part so). The context starts at "contextSize" tokens (at most the
// model's training context) and grows for a prompt whose tokens and
// "maxTokens" do not fit; a prompt that cannot fit the training context
// fails, it is never cut. Each generation runs in a new chat session on the
// cleared context sequence, with the model file's own chat template.
//
// The prompt and the answer are mail: this program writes them to stdout
// only. Its stderr carries op names, timings, token counts and failures.
import {createInterface} from "node:readline";
import {readFileSync, readdirSync, statSync} from "node:fs";
import {dirname, join} from "node:path";
import {fileURLToPath} from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const runtimeVersion = JSON.parse(readFileSync(join(here, "node_modules/node-llama-cpp/package.json"), "utf8")).version;
const {getLlama, LlamaChatSession, JinjaTemplateChatWrapper} = await import("node-llama-cpp");

const sampling = {
    temperature: 0,
    topP: 0.9,
    topK: 0,
    minP: 0,
    repeatPenalty: {penalty: 1.05, lastTokens: 20}
};
const batchSize = 512;

function send(message) {
    process.stdout.write(JSON.stringify(message) + "\n");
}

function note(text) {
    process.stderr.write(`pimo-llm-sidecar: ${text}\n`);
}

function failure(id, kind, error) {
    const message = error instanceof Error ? error.message : String(error);
    return {id, error: {kind, message: message === "" ? "unknown failure" : message}};
}

let llama = null;
// {model, context, sequence, wrapper, trainContextSize, threads}
let loaded = null;
// Generation ids → their AbortController while they run or wait.
const running = new Map();
// Generation ids that wait their turn, and those among them already cancelled.
const queued = new Set();
const cancelledEarly = new Set();

function modelFile(path) {
    if (!statSync(path).isDirectory()) return path;
    const names = readdirSync(path).filter((name) => name.endsWith(".gguf")).sort();
    if (names.length === 0) throw new Error("The model folder holds no .gguf file.");
    return join(path, names[0]);
}

function positiveInteger(value, name) {
    if (!Number.isInteger(value) || value <= 0) throw new Error(`"${name}" must be a positive integer.`);
    return value;
}

function text(value, name) {
    if (typeof value !== "string") throw new Error(`"${name}" must be a string.`);
    return value;
}

async function load(request) {
    const started = Date.now();
    const path = text(request.path, "path");
    const contextSize = positiveInteger(request.contextSize, "contextSize");
    const threads = positiveInteger(request.threads, "threads");
    if (loaded) {
        await loaded.model.dispose();
        loaded = null;
    }
    if (!llama) llama = await getLlama({gpu: false, build: "never", logLevel: "error"});
    const model = await llama.loadModel({modelPath: modelFile(path), gpuLayers: 0});
    try {
        const template = model.fileInfo.metadata?.tokenizer?.chat_template;
        if (typeof template !== "string" || template === "") throw new Error("The model file has no chat template.");
        const wrapper = new JinjaTemplateChatWrapper({
            template,
            reasoning: null,
            additionalRenderParameters: {enable_thinking: false}
        });
        const trainContextSize = model.trainContextSize;
        const context = await model.createContext({
            contextSize: Math.min(contextSize, trainContextSize),
            threads,
            batchSize
        });
        loaded = {model, context, sequence: context.getSequence(), wrapper, trainContextSize, threads, templateTokens: 0};
        loaded.templateTokens = renderedPrompt(loaded, "", "").tokenize(model.tokenizer).length;
    } catch (error) {
        await model.dispose();
        throw error;
    }
    const architecture = String(model.fileInfo.metadata?.general?.architecture ?? "");
    note(`load: ${Date.now() - started} ms`);
    return {id: request.id, ok: true, architecture};
}

function requireModel() {
    if (!loaded) throw new Error("No model is loaded.");
    return loaded;
}

function chatHistory(system, prompt) {
    return [
        {type: "system", text: system},
        {type: "user", text: prompt},
        {type: "model", response: []}
    ];
}

function renderedPrompt(state, system, prompt) {
    return state.wrapper.generateContextState({chatHistory: chatHistory(system, prompt)}).contextText;
}

// At most how many tokens the prompt of system and prompt takes: each token
// holds at least one byte of text, beside the template's own tokens (a
// margin covers merges that insertion splits).
function promptTokenBound(state, system, prompt) {
    return state.templateTokens + Buffer.byteLength(system, "utf8") + Buffer.byteLength(prompt, "utf8") + 16;
}

// A context large enough for the prompt and its answer: the current one,
// or a larger one up to the training context.
async function contextFor(state, promptTokens, maxTokens) {
    const needed = promptTokens + maxTokens + 1;
    if (needed > state.trainContextSize) {
        throw new Error(`The prompt needs ${promptTokens} tokens and its answer up to ${maxTokens}, ` +
            `more than the model's context of ${state.trainContextSize} tokens.`);
    }
    if (needed > state.context.contextSize) {
        await state.context.dispose();
        state.context = await state.model.createContext({contextSize: needed, threads: state.threads, batchSize});
        state.sequence = state.context.getSequence();
        note(`context: ${state.context.contextSize} tokens`);
    }
    return state.sequence;
}

async function generate(request, controller) {
    const system = text(request.system, "system");
    const prompt = text(request.prompt, "prompt");
    const maxTokens = positiveInteger(request.maxTokens, "maxTokens");
    const state = requireModel();
    // Counted exactly only when the bound does not surely fit.
    let promptTokens = promptTokenBound(state, system, prompt);
    if (promptTokens + maxTokens + 1 > state.context.contextSize)
        promptTokens = renderedPrompt(state, system, prompt).tokenize(state.model.tokenizer).length;
    const sequence = await contextFor(state, promptTokens, maxTokens);
    await sequence.clearHistory();
    const session = new LlamaChatSession({
        contextSequence: sequence,
        chatWrapper: state.wrapper,
        systemPrompt: system,
        autoDisposeSequence: false
    });
    const started = Date.now();
    let firstTokenMs = null;
    let tokens = 0;
    try {
        await session.prompt(prompt, {
            ...sampling,
            maxTokens,
            signal: controller.signal,
            stopOnAbortSignal: true,
            onToken(chunk) {
                if (firstTokenMs === null) firstTokenMs = Date.now() - started;
                tokens += chunk.length;
            },
            onTextChunk(piece) {
                if (piece !== "" && !controller.signal.aborted) send({id: request.id, piece});
            }
        });
    } finally {
        session.dispose({disposeSequence: false});
    }
    note(`generate: ${tokens} tokens of ${maxTokens}, ${Date.now() - started} ms`);
    if (controller.signal.aborted) return {id: request.id, cancelled: true};
    return {id: request.id, done: true, tokens, firstTokenMs: firstTokenMs ?? Date.now() - started};
}

async function render(request) {
    const state = requireModel();
    return {id: request.id, text: renderedPrompt(state, text(request.system, "system"), text(request.prompt, "prompt")).toString()};
}

async function perform(request) {
    const {op, id} = request;
    if (op === "load") {
        try {
            return await load(request);
        } catch (error) {
            note("load: failed");
            return failure(id, "load", error);
        }
    }
    if (op === "generate") {
        const controller = new AbortController();
        queued.delete(id);
        running.set(id, controller);
        try {
            if (cancelledEarly.delete(id)) return {id, cancelled: true};
            return await generate(request, controller);
        } catch (error) {
            note("generate: failed");
            return controller.signal.aborted ? {id, cancelled: true} : failure(id, "generate", error);
        } finally {
            running.delete(id);
        }
    }
    if (op === "render") {
        try {
            return await render(request);
        } catch (error) {
            return failure(id, "generate", error);
        }
    }
    return failure(id, "protocol", `Unknown op ${JSON.stringify(String(op))}.`);
}

let queue = Promise.resolve();

function receive(line) {
    if (line.trim() === "") return;
    let request;
    try {
        request = JSON.parse(line);
    } catch {
        send({id: null, error: {kind: "protocol", message: "A request is not JSON."}});
        return;
    }
    if (request === null || typeof request !== "object" || !Number.isInteger(request.id)) {
        send({id: null, error: {kind: "protocol", message: "A request has no integer id."}});
        return;
    }
    if (request.op === "cancel") {
        const controller = running.get(request.target);
        if (controller) controller.abort();
        else if (queued.has(request.target)) cancelledEarly.add(request.target);
        return;
    }
    if (request.op === "generate") queued.add(request.id);
    const next = async () => send(await perform(request));
    queue = queue.then(next);
}

send({ready: true, runtime: "node-llama-cpp", version: runtimeVersion});
const input = createInterface({input: process.stdin, crlfDelay: Infinity});
input.on("line", receive);
input.on("close", () => process.exit(0));
