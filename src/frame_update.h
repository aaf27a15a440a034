// The application's frame: everything the program does between user
// actions, run once for every painted frame on the UI thread, in a fixed
// order. Each step is a function of its own; those below are the ones with
// logic worth calling alone.
#pragma once

#include "app.h"
#include "platform/gui/frame_context.h"
#include "platform/image.h"

namespace qm {

// The frame: repaint diagnostics, the update check and its result, window
// title, icon and launcher refresh, backups, the PAN prompt, the broker
// browser, the market-data fetches and their results, then the layout of
// the panels and windows.
void update_app(App& app, FrameContext& ctx);

// Takes the update job's message: the update status ("Up to date" or
// "Update not checked: {}"), or, for an installed update, its version in
// the uninstall entry, "Version {} is installed — restart to use it" and
// the installed update. Each message asks for a frame in 12 hours.
void apply_update_outcome(App& app, FrameContext& ctx);

// Makes the "brand-logo" texture from the pending brand image; in the
// first frame also sets the window's title and icon and starts the
// launcher refresh.
void refresh_window_brand(App& app, FrameContext& ctx);

// Starts the launcher refresh on a detached thread, only for a program
// running from the install folder below the home folder.
void start_shortcut_refresh(App& app, FrameContext& ctx);

// The window icon from the logo: scaled to fit 64 x 64 with its aspect
// kept (each side rounded, at least 1) by a triangle filter; a 64 x 64
// image as it is; an empty image stays empty.
RgbaImage fit_window_icon(const RgbaImage& image);

// Take the market-data jobs' messages and apply them to the open book
// (dropped without one), with their status texts.
void apply_corporate_actions_result(App& app);
void apply_prices_result(App& app);
void apply_settlement_prices_message(App& app);

// The voucher window's delete: "Voucher deleted" or the refusal in the
// status line, the window closed and the years (and caches) reloaded.
void delete_window_voucher(App& app, int64_t id);

// Forgets a delete question whose voucher window is no longer open (or
// shows another voucher) and closes it when it is not asked.
void drop_stale_delete_question(App& app);

}  // namespace qm
