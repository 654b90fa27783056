// Entry point of the GUI test programs: the toolkit needs its display before any test runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <clocale>

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
