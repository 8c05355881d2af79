// A streaming high-quality resampler (soxr) for one mono float signal: it keeps its filter state
// from one buffer to the next, so consecutive buffers resample as one continuous signal.
//
// Threading: none of its own; used by one thread at a time (the audio callback that owns it).
#pragma once

#include "core/Expected.h"

#include <QString>
#include <memory>
#include <vector>

struct soxr;

namespace velnor {

class Resampler {
public:
    // Fails with soxr's reason when the rates are not usable.
    static Expected<std::unique_ptr<Resampler>, QString> create(double inputRate, double outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Takes count input samples and appends every output sample that is ready to out. The filter's
    // delay holds back the newest samples until later input (or flush) pushes them through.
    Expected<void, QString> process(const float* input, std::size_t count, std::vector<float>& out);
    // Ends the signal: appends what the filter still holds.
    Expected<void, QString> flush(std::vector<float>& out);

    double inputRate() const { return m_inputRate; }
    double outputRate() const { return m_outputRate; }

private:
    Resampler(soxr* handle, double inputRate, double outputRate);
    Expected<void, QString> run(const float* input, std::size_t count, std::vector<float>& out);

    soxr* m_handle;
    double m_inputRate;
    double m_outputRate;
};

} // namespace velnor
