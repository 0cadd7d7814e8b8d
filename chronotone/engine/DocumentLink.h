#pragma once

#include "RenderState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

namespace Chronotone
{

/** What the document engine reaches in the document that owns it: the host notice of changed
    modification samples, the lock-free render-state slot with its published flag, the tail
    time it reports, its identity for the diagnostic text and the editor size it keeps. */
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

    /** The editor size kept with the document (width, height; 0 when none), which the archive
        stores and restores. */
    virtual std::pair<int32_t, int32_t> getStoredEditorSize() const noexcept = 0;
    virtual void setStoredEditorSize (int32_t width, int32_t height) noexcept = 0;
};

} // namespace Chronotone
