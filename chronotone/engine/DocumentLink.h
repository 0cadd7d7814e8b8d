#pragma once

#include "RenderState.h"

#include <juce_core/juce_core.h>

namespace Chronotone
{

/** What the document engine reaches in the document that owns it: the host notice of changed
    modification samples, the lock-free render-state slot with its published flag, the tail
    time it reports, and its identity for the diagnostic text. */
class DocumentLink
{
public:
    virtual ~DocumentLink() = default;

    /** Tells the host that the samples of every audio modification with this ID changed. */
    virtual void notifyModificationSamplesChanged (const juce::String& modificationID) = 0;

    virtual RenderStateSlot& getRenderStateSlot() noexcept = 0;

    /** A render state that matches the synced model is now current. */
    virtual void markRenderStatePublished() noexcept = 0;

    virtual void setTailTime (double seconds) noexcept = 0;

    /** The document's address, for the render state's diagnostic text. */
    virtual const void* getDocumentIdentity() const noexcept = 0;
};

} // namespace Chronotone
