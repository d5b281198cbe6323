#include "scene/ReadNotes.h"

#include <gtest/gtest.h>

using namespace cx;

// The files a load could not read are told in one message: each heading
// once, the details of every problem with that heading under it, each
// problem once however often it was told.
TEST(ReadNotes, ProblemsAreToldOnceUnderTheirHeadings)
{
    TReadNotes notes;
    EXPECT_TRUE(notes.Empty());
    EXPECT_EQ(notes.ProblemsText(), "");
    notes.Problem("File not found...\r\na.png");
    notes.Problem("Error loading image file...\r\nb.jpg");
    notes.Problem("File not found...\r\nc.png");
    notes.Problem("File not found...\r\na.png");
    notes.Problem("A heading alone");
    EXPECT_EQ(notes.Problems.size(), 4u);
    EXPECT_EQ(notes.ProblemsText(), "File not found...\r\na.png\r\nc.png\r\n\r\n"
                                    "Error loading image file...\r\nb.jpg\r\n\r\nA heading alone");

    TReadNotes more;
    more.Message("held");
    more.Problem("File not found...\r\nc.png");
    more.Problem("File not found...\r\nd.png");
    notes.Append(more);
    EXPECT_EQ(notes.Messages, std::vector<std::string>{"held"});
    EXPECT_EQ(notes.Problems.size(), 5u);
    EXPECT_FALSE(notes.Empty());
}
