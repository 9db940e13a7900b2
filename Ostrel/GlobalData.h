#pragma once

// Data a game shares between its states; a game derives from it or uses it as it is.
class GlobalData
{
public:
    virtual ~GlobalData() = default;
};
