/*
 * Chooses the answer engine from the options: the OpenAI engine with its URL, key and model when
 * answerEngine is "openai", and otherwise the offline one.
 */
#include "relay/AnswerEngine.h"
#include "relay/OfflineAnswerEngine.h"
#include "relay/OpenAiAnswerEngine.h"

namespace velnor::devstack {

std::unique_ptr<AnswerEngine> makeAnswerEngine(const DevstackOptions& options)
{
    // The comparison is case-sensitive, so any other spelling falls through to the offline engine.
    if (options.answerEngine == QLatin1String("openai")) {
        return std::make_unique<OpenAiAnswerEngine>(QUrl(options.openaiUrl), options.openaiKey,
                                                    options.openaiModel);
    }
    return std::make_unique<OfflineAnswerEngine>();
}

} // namespace velnor::devstack
