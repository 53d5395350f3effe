// Marking sites that outlive what named them: block headers keep the site
// of the last collection that reached them, so a site made from a check
// point's label must stay valid after the check point is gone.
#pragma once

// A copy of the text that lives for the rest of the run; equal texts share
// one copy.
const char* gc_intern_site(const char* text);
