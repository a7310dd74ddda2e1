// Anchors the resource library; the resources themselves come from the generated object files.
namespace korvane_ui_resources {
int Anchor() { return 0; }
}  // namespace korvane_ui_resources
