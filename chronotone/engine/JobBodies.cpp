/*
 * Builds the table that maps each kind of job to the code that does it. Each body reads its inputs
 * from the job and leaves in the result either a product or an error text.
 */
#include "EngineImpl.h"
#include "PitchAnalysis.h"
#include "RegionRender.h"
#include "SampleRateConversion.h"

namespace Chronotone
{

JobBodies JobBodies::standard()
{
    JobBodies bodies;
    bodies.load = loadOriginalSource;

    bodies.convert = [] (const EngineJob& job, EngineResult& result)
    {
        // Only the target rate is taken from the render request; the audio comes from inputSource.
        result.source = convertOriginalSource (job.inputSource, job.renderRequest.targetSampleRate, job.cancel.get());

        if (result.source == nullptr)
            result.error = EngineText::conversionFailed;
    };

    bodies.analyse = [] (const EngineJob& job, EngineResult& result)
    {
        if (job.inputSource == nullptr)
        {
            result.error = EngineText::jobFailed;
            return;
        }

        // Always the original at its own rate, never the converted source.
        auto analysis = analyseOriginal (job.inputSource->samples, job.inputSource->sampleRate, 0.0, job.cancel.get());

        // A cancelled analysis is dropped here and reported as an error, so its partly filled
        // frames never reach result.analysis.
        if (analysis.cancelled)
            result.error = EngineText::analysisCancelled;
        else
            result.analysis = std::make_shared<const Analysis> (std::move (analysis));
    };

    bodies.render = [] (const EngineJob& job, EngineResult& result)
    {
        result.render = renderModification (job.renderRequest, job.cancel.get());
    };

    bodies.preview = [] (const EngineJob& job, EngineResult& result)
    {
        result.preview = previewGuideAlignment (job.sourceEvents, job.guideEvents, job.alignmentSettings);
    };

    return bodies;
}

} // namespace Chronotone
