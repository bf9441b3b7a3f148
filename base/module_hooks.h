// What the module layer must provide. The lower layers call these; the
// module's built-in configuration (module/builtin_config.cpp), the one place
// that knows which stage fills which slot, defines them, and a program that
// links the core without the module must define them itself (the tests'
// stand-ins do). The types are the lower layers' own; here they are only
// named, so that this one header can list every hook.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;
struct SettingsTarget;

// A stage: corrects the image and records its per-pixel part in the chain.
using StageFunction = Status (*)(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

// The module's pipeline configuration; changes only through the fan-out's
// PipelineConfigSetter. A run works on a copy of it.
PipelineConfig& StaticPipelineConfig();
// The built-in configuration and the stage identities again (tests).
void ResetPipelineModuleState();

// Stages the runner and the driver must recognise among the slots: the
// contrast stage gets an analysis call before the others, the
// full-resolution stage always runs on the full-size pixels. Null while no
// such stage exists.
extern StageFunction contrastStageFunction;
extern StageFunction fullResolutionStageFunction;
// Called by the runner just before the contrast stage's analysis call, with
// the running configuration: the stage's memory between its two calls starts
// afresh even when the previous run ended between them. Null when there is
// nothing to start.
extern void (*contrastRunStart)(PipelineConfig& config);

// Lets the user confirm or change the skin colour found (rgb in/out);
// non-zero ends the skin-tone stage with that status. Null skips the
// confirmation.
using SkinColorConfirmation = Status (*)(uint8_t rgb[3], const char* prompt);
extern SkinColorConfirmation skinColorConfirmation;

// The fan-out's setters with their parameter blocks, kSettingsTargets of
// them, in the order they receive the settings: the pipeline configuration,
// then the gamma, levels, contrast, sharpening and skin-tone stages.
const SettingsTarget* SettingsTargets();

}  // namespace lustrado
