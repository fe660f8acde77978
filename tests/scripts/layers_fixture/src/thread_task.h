// The scheduler of the fixture.
#pragma once
