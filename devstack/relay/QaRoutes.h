// POST /qa/judge and POST /qa/solve: the signed-in user's questions, answered by the answer
// engine; solve replies are server-sent events "question", "answer_delta", "done" and "error".
#pragma once

namespace velnor::devstack {

class AnswerEngine;
class Backend;
class HttpServer;

void addQaRoutes(HttpServer& server, Backend& backend, AnswerEngine& engine);

} // namespace velnor::devstack
