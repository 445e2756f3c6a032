// Any reply: a plan, when there is one, has steps numbered from 1 with titles, and only
// in-progress steps carry a thought.

#include <cstdint>
#include <cstdlib>

#include "runtime/execution/planning.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto plan = zept::runtime::execution::parse_plan(reply);
  if (!plan)
    return 0;
  if (plan->steps.empty())
    std::abort();
  for (std::size_t i = 0; i < plan->steps.size(); ++i) {
    const auto& step = plan->steps[i];
    if (step.index != i + 1 || step.title.empty())
      std::abort();
    if (step.thought && step.status != zept::models::PlanStepStatus::InProgress)
      std::abort();
  }
  (void)zept::runtime::execution::has_actionable_steps(*plan);
  (void)zept::runtime::execution::render_plan_markdown(*plan, reply);
  return 0;
}
