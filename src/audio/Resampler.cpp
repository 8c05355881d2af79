/*
 * Wraps one soxr handle. create() checks the rates and builds a mono float32, high-quality,
 * single-thread converter. process() and flush() both go through run(), which feeds the input and
 * appends output until soxr has nothing more to give for that call.
 */
#include "audio/Resampler.h"

#include <cmath>
#include <soxr.h>

namespace velnor {

Expected<std::unique_ptr<Resampler>, QString> Resampler::create(double inputRate, double outputRate)
{
    // The negated comparisons also reject NaN, because NaN > 0 is false.
    if (!(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate) || !std::isfinite(outputRate)) {
        return unexpected(QStringLiteral("invalid sample rate %1 -> %2").arg(inputRate).arg(outputRate));
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the resampler runs inside the audio callback and must not start threads of its own.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t handle = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error || !handle) {
        if (handle) {
            soxr_delete(handle);
        }
        return unexpected(QString::fromUtf8(soxr_strerror(error)));
    }
    return std::unique_ptr<Resampler>(new Resampler(handle, inputRate, outputRate));
}

Resampler::Resampler(soxr* handle, double inputRate, double outputRate)
    : m_handle(handle)
    , m_inputRate(inputRate)
    , m_outputRate(outputRate)
{}

Resampler::~Resampler()
{
    soxr_delete(m_handle);
}

Expected<void, QString> Resampler::process(const float* input, std::size_t count, std::vector<float>& out)
{
    // An empty buffer returns here, so the null input that tells soxr the signal has ended comes
    // only from flush().
    if (count == 0) {
        return {};
    }
    return run(input, count, out);
}

Expected<void, QString> Resampler::flush(std::vector<float>& out)
{
    return run(nullptr, 0, out);
}

Expected<void, QString> Resampler::run(const float* input, std::size_t count, std::vector<float>& out)
{
    // Room for this input's share of output plus some of what the filter held back; loop while the
    // resampler fills it completely or has input left.
    const std::size_t room = static_cast<std::size_t>(std::ceil(count * m_outputRate / m_inputRate)) + 256;
    std::size_t consumed = 0;
    while (true) {
        const std::size_t start = out.size();
        out.resize(start + room);
        std::size_t used = 0;
        std::size_t produced = 0;
        const soxr_error_t error = soxr_process(m_handle, input ? input + consumed : nullptr,
                                                count - consumed, &used, out.data() + start, room, &produced);
        // Trims the unused slots, so out holds only real samples even when soxr fails.
        out.resize(start + produced);
        if (error) {
            return unexpected(QString::fromUtf8(error));
        }
        consumed += used;
        // A full buffer may mean soxr has more to give, so another round follows even when all the
        // input is consumed.
        if (produced < room && consumed >= count) {
            return {};
        }
    }
}

} // namespace velnor
