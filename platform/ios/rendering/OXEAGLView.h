#pragma once

// A view that OpenGL ES draws into through a renderer: its layer is an opaque CAEAGLLayer
// (RGBA8, no retained backing) at the main screen's scale, handed to the renderer when the
// renderer is set and again at every layout. Main thread.

#include "platform/compat/uikit/UIView.h"

#include <memory>

class CAEAGLLayer;
class OXRenderer;

class OXEAGLView : public UIView {
public:
    // initWithFrame:
    explicit OXEAGLView(CGRect frame);

    std::shared_ptr<CAEAGLLayer> eaglLayer() const;
    std::shared_ptr<OXRenderer> renderer() const { return _renderer.lock(); }
    // Held weakly; a renderer is handed the layer at once. Nil changes nothing.
    void setRenderer(const std::shared_ptr<OXRenderer>& renderer);
    void layoutSubviews() override;

private:
    std::weak_ptr<OXRenderer> _renderer;
};
