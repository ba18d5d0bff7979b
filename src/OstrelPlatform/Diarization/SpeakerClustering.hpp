// Agglomerative clustering of speaker embeddings: cosine distance, average
// linkage, merging until the closest pair of clusters is farther apart than a
// threshold. Deterministic: ties go to the lowest indices.
#pragma once

#include <vector>

namespace ostrel::diarization::SpeakerClustering {

using Vector = std::vector<float>;

// Scales to unit length (a zero vector stays zero).
Vector normalised(Vector v);
// 1 - cosine similarity of two unit vectors.
double cosineDistance(const Vector& a, const Vector& b);

// Cluster index per item, clusters numbered in order of their first item.
std::vector<int> agglomerate(const std::vector<Vector>& unitVectors, double stopDistance);

// Unit-length mean of each cluster's members.
std::vector<Vector> centroids(const std::vector<Vector>& unitVectors, const std::vector<int>& labels, int clusters);

// The nearest centroid of each vector (lowest index on ties).
std::vector<int> assign(const std::vector<Vector>& unitVectors, const std::vector<Vector>& centroids);

} // namespace ostrel::diarization::SpeakerClustering
