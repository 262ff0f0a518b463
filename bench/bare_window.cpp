// The floor for any GLFW + OpenGL program on this display: start GLFW, make a hidden
// OpenGL 3.0 window as the updater does, show it, clear it once and swap. No fonts, no
// shaders, no state. bench/startup_bench runs it beside the updater and reports the same
// moments ("moment <step> <unix-ns> <cpu-ms>" on the standard error), so that what the
// platform costs (loading the driver, making the context) is told apart from what the
// updater adds to it.
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

void report_moment(const char* name)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::fprintf(stderr, "moment %s %lld %.1f\n", name,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
    std::fflush(stderr);
}

} // namespace

int main()
{
    report_moment("main");
    if (glfwInit() != GLFW_TRUE) return 1;
    report_moment("init");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(800, 600, "bare window", nullptr, nullptr);
    if (window == nullptr) return 1;
    report_moment("window");
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwShowWindow(window);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    report_moment("first-frame");
    // Stays up until the bench ends it, as the updater does.
    while (glfwWindowShouldClose(window) == GLFW_FALSE) glfwWaitEvents();
    glfwTerminate();
    return 0;
}
