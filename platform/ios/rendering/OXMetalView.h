#pragma once

// A view that Metal draws into through a renderer: its layer is a CAMetalLayer, handed to the
// renderer when the renderer is set and again at every layout. Main thread.

#include "platform/compat/uikit/UIView.h"

#include <memory>

class CAMetalLayer;
class OXRenderer;

class OXMetalView : public UIView {
public:
    explicit OXMetalView(CGRect frame);

    std::shared_ptr<CAMetalLayer> metalLayer() const;
    std::shared_ptr<OXRenderer> renderer() const { return _renderer.lock(); }
    // Held weakly; a renderer is handed the layer at once. Nil changes nothing.
    void setRenderer(const std::shared_ptr<OXRenderer>& renderer);
    void layoutSubviews() override;

private:
    std::weak_ptr<OXRenderer> _renderer;
};
