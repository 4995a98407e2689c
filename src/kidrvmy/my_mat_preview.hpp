// The material preview: one layer material with a chosen finish, bumpiness and
// reflectance, rendered on the catalogue's preview scene into a buffer of its own, on
// a thread of its own. At most one render of a preview runs: a new one first stops
// the last by the rendering system's interrupt and joins its thread; no thread is
// ever cancelled or left unjoined.
#ifndef KI_MY_MAT_PREVIEW_HPP
#define KI_MY_MAT_PREVIEW_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ki_entity.h"
#include "ki_image.h"

class ovMaterial;
class MyKcExSesmanNotification;

// What the drawing function is told: new rows are in the buffer, a render starts, a
// render has ended.
enum eDrawFuncEvent : std::int32_t { kDrawFuncRows = 1, kDrawFuncStart = 2, kDrawFuncEnd = 3 };
using tMatPreviewDrawFunc = std::int32_t (*)(void *user, eDrawFuncEvent event);

class cMatPreview {
 public:
  static constexpr std::size_t kFinishSize = 256;  // 255 characters and the terminator
  // The preview geometry measures this along its longest side.
  static constexpr float kPreviewExtent = 39.0f;

  cMatPreview();
  ~cMatPreview();
  cMatPreview(const cMatPreview &) = delete;
  cMatPreview &operator=(const cMatPreview &) = delete;

  cMatPreview &SetDims(std::int32_t width, std::int32_t height);
  cMatPreview &SetFinish(const char *finish);
  cMatPreview &SetBumpiness(std::int32_t percent);  // negative: reversed bumps
  cMatPreview &SetReflectance(std::int32_t percent);
  cMatPreview &SetDrawFunc(tMatPreviewDrawFunc func, void *user);
  cMatPreview &SetOrvalisMaterial(ovMaterial *material);  // not owned

  // Builds the preview's view of the catalogue's preview scene, its white buffer and
  // its texture space; once, after SetDims and SetDrawFunc.
  bool Prepare();
  // Stops a running render, then renders on a thread of its own (answers whether it
  // started) or at once on this thread (answers whether it rendered).
  bool Render(bool onThread);
  // One render on the calling thread.
  bool Execute();
  // Stops a running render and joins its thread; true when a render was stopped.
  bool TerminateRender();
  // The buffer, which a running render writes into: read it through CopyImage while
  // one may run.
  const std::uint8_t *GetImageBuffer(std::int32_t *width, std::int32_t *height) const;
  // The picture so far as red, green, blue, alpha bytes; false without a buffer.
  bool CopyImage(std::vector<std::uint8_t> *rgba, std::int32_t *width, std::int32_t *height);
  bool CallDrawFunc();
  void DropRenderBusy();
  bool busy() const { return busy_.load(); }
  void CleanUp();

  const char *finish() const { return finish_; }
  std::int32_t bumpiness() const { return bumpiness_; }
  std::int32_t reflectance() const { return reflectance_; }
  ovMaterial *layerMaterial() const { return layerMaterial_; }
  _KtEntity *view() const { return view_; }

 private:
  int threadRenderRoutine();
  static void drawFunc(void *user);
  void scaleGeometry();
  bool copyView();
  void setViewSettings();
  void makeTextureSpace();
  _KtEntity *attachMaterial();
  void setBusy(bool on);

  _KtEntity *view_ = nullptr, *session_ = nullptr, *textureSpace_ = nullptr;
  char finish_[kFinishSize] = {};
  std::int32_t bumpiness_ = 0, reflectance_ = 0;
  ovMaterial *layerMaterial_ = nullptr;
  std::int32_t width_ = 0, height_ = 0;
  std::vector<std::uint8_t> buffer_;  // width x height pixels of red, green, blue, rows top first
  std::mutex bufferLock_;             // held by the render while it writes a row
  tMatPreviewDrawFunc draw_ = nullptr;
  void *user_ = nullptr;
  MyKcExSesmanNotification *notification_;
  KtImage *device_ = nullptr;  // the view's 1 x 1 device image
  std::thread thread_;
  // The busy flag, and the condition a stop waits on until the render has ended.
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  std::mutex busyLock_;
  std::condition_variable idle_;
};

#endif /* KI_MY_MAT_PREVIEW_HPP */
