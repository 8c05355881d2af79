// POST /qa/judge and POST /qa/solve: the signed-in user's questions, answered by the answer
// engine; solve replies are server-sent events "question", "answer_delta", "done" and "error".
#pragma once

#include <QString>

namespace velnor::devstack {

class AnswerEngine;
class Backend;
class HttpServer;

// keepScreenshotsDir: where each screenshot a solve receives is written (screenshot-N.png); empty: nowhere.
void addQaRoutes(HttpServer& server, Backend& backend, AnswerEngine& engine,
                 const QString& keepScreenshotsDir = {});

} // namespace velnor::devstack
