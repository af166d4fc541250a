// Drawing of scene objects with OpenGL and the world-origin computation.
#include "Scene3D.h"

// drawing follows
void TSceneObj::WorldOrigin(TVector3D& V) const { (void)V; }

// drawing follows
void TLight::Draw() {}

// drawing follows
void TShape::Draw() {}
